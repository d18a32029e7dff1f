#pragma once

#include <string_view>
#include <vector>

#include "shell/acl.hpp"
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

// The grants in force (default, remote-app), resolved at build time, and every operation of the
// shell's catalogue, so that a known but refused operation is told apart from an unknown one.
shell::acl::GrantTable grant_table();
const std::vector<std::string_view>& operation_catalogue();

}  // namespace tolvex::config
