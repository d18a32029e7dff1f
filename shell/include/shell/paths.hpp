#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Whose path and command-line rules apply. The rules are plain text functions, so both kinds are
// tested on every build; the program uses its own.
enum class System { Posix, Windows };
#ifdef _WIN32
inline constexpr System kHostSystem = System::Windows;
#else
inline constexpr System kHostSystem = System::Posix;
#endif

// True when `text` is not valid UTF-8 or holds a control character (U+0000..U+001F, U+007F,
// U+0080..U+009F).
bool has_control_or_invalid(std::string_view text);

// Checks a path that a page gives: an absolute local path, valid UTF-8 without control
// characters, with no "." or ".." component; on Windows a drive path ("C:\..."), never a UNC,
// device or "\\?\" path, which would make the system reach another host or a device. The error
// says what is wrong.
Result<void> check_local_path(std::string_view text, System system = kHostSystem);

// Paths are UTF-8 text in the shell; these convert between that text and a path on every
// platform (on Windows the wide form of the path).
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

// The user's Downloads folder (on Linux the XDG user directory, or "Downloads" in the home folder,
// made if missing, when that names none or the home folder itself); none when there is none.
// Thread-safe.
std::optional<std::string> downloads_dir();

// The folder that holds `path`, an absolute path that passed check_local_path: the path without
// its last component (trailing separators ignored), the root for an item at the top. None for
// the root itself, which no folder holds.
std::optional<std::string> folder_of(std::string_view path, System system = kHostSystem);

// A file name that a page or a server suggested, made safe to create in a folder on either
// system: path separators ("/" and "\"), NUL and other control characters removed, bytes that are
// not UTF-8 and the characters Windows forbids in names (<>:"|?*) replaced by "_", leading dots
// removed (no hidden files), trailing dots and spaces removed (Windows drops them), and a name
// that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an
// extension, in any case; also COM and LPT with a superscript 1-3, CONIN$ and CONOUT$) prefixed
// with "_". Empty when nothing is left.
std::string safe_file_name(std::string_view suggested);

// Reserves a new file for a download in `folder` (which must exist): creates `name`, else
// "stem (1).ext", "stem (2).ext", ... ("a.tar.gz" numbers as "a.tar (1).gz"), exclusively and
// empty, and gives the first it could create. Two reservations never get the same file and an
// existing file is never reused, whoever else creates files there at the same time. An error
// when a name cannot be created for another reason than that it exists, or too many are taken.
// `name` should come from safe_file_name. Thread-safe.
Result<std::string> reserve_file(std::string_view folder, std::string_view name);

// Removes a reservation that was not used: `path` goes only while it is still an empty regular
// file, so a file that received data (or was replaced by anything else) stays. Thread-safe.
void release_reserved_file(std::string_view path);

// The file name an address proposes for its download: the text after its last "/", query and
// fragment included, undecoded, made safe (safe_file_name); empty when nothing is left or the
// address has no "/".
std::string file_name_from_address(std::string_view address);

// Reserves a new file in `folder` under `name` or a numbered form of it and gives its path; none
// when no file could be made. reserve_file by default; tests pass a fake.
using ReserveFile =
    std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>;

// The one rule for where a download goes: in `folder`, the engine's `suggested` name made safe,
// or the address's name (file_name_from_address) when nothing of it is left, reserved as a new
// file of its own (`reserve`, else reserve_file). Empty when there is no folder, no name, or no
// file could be made.
std::string propose_destination(const std::optional<std::string>& folder, std::string_view url,
                                std::string_view suggested, const ReserveFile& reserve = {});

// `folder` joined with `name`, or with the first free "stem (1).ext", "stem (2).ext", ... when
// the name is taken on disk. Only looks, so two callers can get the same name: downloads use
// reserve_file.
std::string unique_path(std::string_view folder, std::string_view name);

}  // namespace shell
