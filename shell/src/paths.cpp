#include "shell/paths.hpp"

#include <filesystem>
#include <system_error>

namespace shell {

std::string unique_path(std::string_view folder, std::string_view name) {
    const std::filesystem::path base(folder);
    std::filesystem::path candidate = base / std::string(name);
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) return candidate.string();
    // "archive.tar.gz" becomes "archive.tar (1).gz": the last extension stays last, as the
    // engines name such copies.
    const std::string text(name);
    const auto dot = text.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? text.substr(0, dot) : text;
    const std::string extension = has_extension ? text.substr(dot) : std::string();
    for (unsigned n = 1;; ++n) {
        candidate = base / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!std::filesystem::exists(candidate, error)) return candidate.string();
    }
}

}  // namespace shell
