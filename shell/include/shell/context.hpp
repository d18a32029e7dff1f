#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace shell {

// An image of `width` x `height` pixels, 4 bytes each (red, green, blue, alpha), rows top to
// bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Everything the shell needs to build the application. Built once, moved into the shell, which
// owns it until the process ends.
struct Context {
    AppConfig config;
    PackageInfo package;
    acl::GrantTable grants;
    // Every `module.operation` name the shell knows, allowed or not; other names are unknown.
    std::vector<std::string> operations;
    Assets assets;
    // The icon of every window that sets none of its own; the toolkit's default when absent.
    std::optional<RgbaImage> window_icon;
    // PEM roots that web views trust for https in addition to the system's (test builds only;
    // empty otherwise).
    std::string extra_roots_pem;
};

}  // namespace shell
