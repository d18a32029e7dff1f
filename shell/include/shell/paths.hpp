#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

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
