#include "shell/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace shell {

namespace {

// The code point that begins at `at` and its length in bytes; a length of 0 when the bytes there
// are not UTF-8 (truncated, overlong, a surrogate, past U+10FFFF).
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = bytes[at];
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[at + k] & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (bytes[at + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool has_control_or_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint next = decode_at(text, i);
        if (next.length == 0 || is_control(next.value)) return true;
        i += next.length;
    }
    return false;
}

Result<void> check_local_path(std::string_view text, System system) {
    if (text.empty()) return make_error("expected an absolute path");
    if (has_control_or_invalid(text)) {
        return make_error("the path holds a control character or is not valid UTF-8");
    }
    const bool windows = system == System::Windows;
    std::string_view rest = text;
    if (windows) {
        const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
        // "\\server\share", "\\?\..." and "\\.\device" all begin with two separators.
        if (is_sep(text[0])) return make_error("expected a local path on a drive");
        const bool drive =
            text.size() >= 3 &&
            ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
            text[1] == ':' && is_sep(text[2]);
        if (!drive) return make_error("expected an absolute path");
        rest = text.substr(3);
    } else {
        if (text[0] != '/') return make_error("expected an absolute path");
        rest = text.substr(1);
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = windows ? rest.find_first_of("\\/", start) : rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        // Windows drops trailing dots and spaces from a component, so ". " and ".. " are dots too.
        if (windows) {
            while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." &&
                   part != "..") {
                part.remove_suffix(1);
            }
        }
        if (part == "." || part == "..") {
            return make_error("the path has a \".\" or \"..\" component");
        }
        if (windows && part.find(':') != std::string_view::npos) {
            // An alternate data stream ("file:stream") or a second drive.
            return make_error("the path has a \":\" after its drive");
        }
        start = end + 1;
    }
    return ok();
}

// Said so explicitly: on Windows a path made from a plain string takes it in the system's ANSI
// code page, and path::string() gives that back.
std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string unique_path(std::string_view folder, std::string_view name) {
    const std::filesystem::path base = utf8_path(folder);
    std::filesystem::path candidate = base / utf8_path(name);
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) return utf8_text(candidate);
    // "archive.tar.gz" becomes "archive.tar (1).gz": the last extension stays last, as the
    // engines name such copies.
    const std::string text(name);
    const auto dot = text.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? text.substr(0, dot) : text;
    const std::string extension = has_extension ? text.substr(dot) : std::string();
    for (unsigned n = 1;; ++n) {
        candidate = base / utf8_path(stem + " (" + std::to_string(n) + ")" + extension);
        if (!std::filesystem::exists(candidate, error)) return utf8_text(candidate);
    }
}

std::optional<std::string> folder_of(std::string_view path, System system) {
    const bool windows = system == System::Windows;
    const auto is_sep = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    std::size_t root = 0;
    if (windows) {
        if (path.size() >= 3 && path[1] == ':' && is_sep(path[2])) root = 3;
    } else if (!path.empty() && path[0] == '/') {
        root = 1;
    }
    if (root == 0) return std::nullopt;
    std::size_t end = path.size();
    while (end > root && is_sep(path[end - 1])) --end;
    if (end == root) return std::nullopt;
    while (end > root && !is_sep(path[end - 1])) --end;
    while (end > root && is_sep(path[end - 1])) --end;
    return std::string(path.substr(0, end));
}

namespace {

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Windows opens the device, not a file, for these names, whatever extension follows and with
// spaces before the extension.
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string upper = ascii_upper(base);
    static constexpr std::string_view kDevices[] = {"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices)) {
        return true;
    }
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // 1 to 9, or the superscripts one, two and three, which Windows counts as digits here.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// 0, or the error that kept `path` from being created as a new file. Never opens what exists,
// a link included.
int create_new_file(const std::filesystem::path& path) {
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    (void)_close(fd);  // Nothing was written; the file is made.
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    (void)::close(fd);  // Nothing was written; the file is made.
#endif
    return 0;
}

// How many numbered names a reservation tries after the name itself.
constexpr unsigned kMaxNumbered = 1000;

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    static constexpr std::string_view kForbidden = "<>:\"|?*";
    std::string name;
    name.reserve(suggested.size());
    for (std::size_t i = 0; i < suggested.size();) {
        const CodePoint next = decode_at(suggested, i);
        if (next.length == 0) {
            name.push_back('_');
            ++i;
            continue;
        }
        const char32_t cp = next.value;
        if (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos) {
            name.push_back('_');
        } else if (!is_control(cp) && cp != '/' && cp != '\\') {
            name.append(suggested.substr(i, next.length));
        }
        i += next.length;
    }
    const std::size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {};
    name.erase(0, first);
    const std::size_t last = name.find_last_not_of(". ");
    if (last == std::string::npos) return {};
    name.erase(last + 1);
    if (is_device_name(name)) name.insert(0, "_");
    return name;
}

Result<std::string> reserve_file(std::string_view folder, std::string_view name) {
    if (name.empty()) return make_error("no file name to reserve");
    const std::filesystem::path base = utf8_path(folder);
    // "report.pdf" -> "report (1).pdf"; a leading dot is part of the stem (".perfil (1)").
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = name.substr(dot);
    for (unsigned n = 0; n <= kMaxNumbered; ++n) {
        std::string candidate_name(name);
        if (n > 0) {
            candidate_name.assign(stem).append(" (").append(std::to_string(n)).append(")");
            candidate_name.append(extension);
        }
        const std::filesystem::path candidate = base / utf8_path(candidate_name);
        const int error = create_new_file(candidate);
        if (error == 0) return utf8_text(candidate);
        // Windows reports a folder of that name as access denied: what exists is taken all the
        // same.
        std::error_code ignored;
        const bool taken =
            error == EEXIST ||
            std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored));
        if (!taken) {
            return make_error("cannot create " + utf8_text(candidate) + ": " +
                              std::strerror(error));
        }
    }
    return make_error("every name for " + std::string(name) + " is taken");
}

void release_reserved_file(std::string_view path) {
    const std::filesystem::path file = utf8_path(path);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) return;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size != 0) return;
    // Already gone or not removable: the empty file stays, which harms nothing.
    (void)std::filesystem::remove(file, error);
}

std::string file_name_from_address(std::string_view address) {
    const std::size_t slash = address.rfind('/');
    if (slash == std::string_view::npos) return {};
    return safe_file_name(address.substr(slash + 1));
}

std::string propose_destination(const std::optional<std::string>& folder, std::string_view url,
                                std::string_view suggested, const ReserveFile& reserve) {
    if (!folder.has_value()) return {};
    std::string name = safe_file_name(suggested);
    if (name.empty()) name = file_name_from_address(url);
    if (name.empty()) return {};
    if (reserve) return reserve(*folder, name).value_or(std::string());
    auto reserved = reserve_file(*folder, name);
    return reserved.has_value() ? std::move(reserved).value() : std::string();
}

}  // namespace shell
