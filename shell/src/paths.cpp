#include "shell/paths.hpp"

#include <filesystem>
#include <system_error>

namespace shell {

bool has_control_or_invalid(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x20 || lead == 0x7F) return true;
        if (lead < 0x80) {
            ++i;
            continue;
        }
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
            return true;
        }
        if (size - i < length) return true;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return true;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
        if (cp >= 0x80 && cp <= 0x9F) return true;
        i += length;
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

}  // namespace shell
