#pragma once

#include <filesystem>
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

// The user's Downloads folder (the XDG user directory on Linux); none when the system names
// none. Thread-safe.
std::optional<std::string> downloads_dir();

// `folder` joined with `name`, or with the first free "stem (1).ext", "stem (2).ext", ... when
// the name is taken on disk.
std::string unique_path(std::string_view folder, std::string_view name);

}  // namespace shell
