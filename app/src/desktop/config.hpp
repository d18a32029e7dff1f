#pragma once

#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/config.hpp"

namespace tolvex::config {

// The build settings that differ between build trees. They are compiled into one generated
// source (build_settings.cpp, tools/gen_build_settings.py) and read from it at run time, so that a
// change to them recompiles that file alone and every other object is the same in every tree.
struct BuildSettings {
    std::string_view production_origin;  // TOLVEX_PRODUCTION_ORIGIN, checked at configure time
    bool has_test_root;                  // TOLVEX_TEST_ROOT_CA is set
    std::string_view test_root_pem;      // its PEM text; empty in every other build
    std::string_view e2e_page_brotli;    // TOLVEX_E2E_LOCAL_PAGE, compressed; empty without it
};
// Thread-safe.
const BuildSettings& build_settings();

// The production origin, a build setting, and the release address built on it.
std::string_view production_origin();
std::string_view release_url();

// Debian's CA bundle as it was at build time (PEM).
extern const std::string_view kCaBundle;
// The built-in root set (PEM): the CA bundle, plus the test root of test builds. Thread-safe.
std::string_view builtin_roots();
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
