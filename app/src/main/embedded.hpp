#pragma once

#include <string_view>

// Files of the application embedded at build time.
namespace tolvex::app {

// The desktop bridge script, with its "__VERSION__" placeholder.
extern const std::string_view kBridgeScript;
// The start page, www/index.html, as a brotli stream.
extern const std::string_view kIndexHtmlBrotli;

}  // namespace tolvex::app
