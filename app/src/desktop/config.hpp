#pragma once

#include <string_view>

#include "shell/config.hpp"

namespace tolvex::config {

// The production origin, a build setting, and the release address built on it.
std::string_view production_origin();
std::string_view release_url();

// The built-in root set (PEM), embedded at build time; it includes the test root of test builds.
extern const std::string_view kBuiltinRoots;
// True for a build that trusts a test root besides the built-in set.
bool has_test_root();

// The application configuration and package information, compiled in from app/tolvex.json.
shell::AppConfig app_config();
shell::PackageInfo package_info();

}  // namespace tolvex::config
