#pragma once

#include <string_view>

// Files of the application embedded at build time.
namespace tolvex::app {

// The desktop bridge script, with its "__VERSION__" placeholder.
extern const std::string_view kBridgeScript;
// The start page, www/index.html, as a brotli stream.
extern const std::string_view kIndexHtmlBrotli;
// The end-to-end test's local page (TOLVEX_E2E_LOCAL_PAGE) as a brotli stream; empty in every
// build without it, which is every build that does not trust a test root.
extern const std::string_view kE2ePageBrotli;
// The test root of a test build (PEM); empty in every other build.
extern const std::string_view kTestRoot;

}  // namespace tolvex::app
