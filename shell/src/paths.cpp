#include "shell/paths.hpp"

#include <filesystem>
#include <system_error>

namespace shell {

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
