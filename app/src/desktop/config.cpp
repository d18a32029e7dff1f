#include "desktop/config.hpp"

#include <string>

namespace tolvex::config {

namespace {
constexpr std::string_view kReleasePath = "/api/desktop/release";
}  // namespace

std::string_view production_origin() { return build_settings().production_origin; }

std::string_view release_url() {
    static const std::string url =
        std::string(build_settings().production_origin) + std::string(kReleasePath);
    return url;
}

std::string_view builtin_roots() {
    static const std::string roots = [] {
        std::string pem(kCaBundle);
        const std::string_view test_root = build_settings().test_root_pem;
        pem += test_root;
        // Each file ends its own line, as the bundle does, so no two PEM blocks share one.
        if (!test_root.empty() && !test_root.ends_with('\n')) pem += '\n';
        return pem;
    }();
    return roots;
}

bool has_test_root() { return build_settings().has_test_root; }

}  // namespace tolvex::config
