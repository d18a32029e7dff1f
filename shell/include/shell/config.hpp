#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     // empty when none
    std::string build_metadata;  // empty when none
    bool operator==(const SemVer&) const = default;
};

// A window the shell creates by itself at start.
struct WindowConfig {
    std::string label;
    std::string url;
};

// The application configuration, compiled in at build time; never read at run time.
struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::optional<std::string> content_security_policy;
    bool remove_shell_policy_adjustments = false;
    bool freeze_prototype = false;
    bool local_files_enabled = false;
    std::vector<std::string> local_files_allowed_paths;
    bool isolation = false;
    std::vector<std::string> capabilities;  // in force, in order
    bool global_api = true;
    bool tray_icon = false;
    std::string frontend_folder;  // relative to the configuration file
    std::optional<std::string> development_url;
    std::vector<std::string> icons;       // relative to the configuration file
    std::string component_settings_json;  // JSON object text, component name -> settings
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

}  // namespace shell
