#include "desktop/config.hpp"

#include <string>

namespace tolvex::config {

namespace {
constexpr std::string_view kOrigin = TOLVEX_PRODUCTION_ORIGIN;
constexpr std::string_view kReleasePath = "/api/desktop/release";
}  // namespace

std::string_view production_origin() { return kOrigin; }

std::string_view release_url() {
    static const std::string url = std::string(kOrigin) + std::string(kReleasePath);
    return url;
}

bool has_test_root() { return TOLVEX_HAS_TEST_ROOT != 0; }

}  // namespace tolvex::config
