#pragma once

#include <string>
#include <string_view>

#include "desktop/version.hpp"

namespace tolvex::desktop {

// Fixed on purpose: the engine and version tokens do not follow the real web engine, so the web
// application sees one stable desktop text on every platform.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr std::string_view kProductToken = " TolvexDesktop/";

// The main window's user agent: the browser text, the product token and the version text.
inline std::string desktop_user_agent(std::string_view version = kVersionText) {
    std::string agent(kBrowserUserAgent);
    agent.append(kProductToken).append(version);
    return agent;
}

}  // namespace tolvex::desktop
