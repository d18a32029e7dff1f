#pragma once

#include <string_view>

// Page scripts of the shell, embedded at build time from shell/src/page/.
namespace shell::page {

// The page-side API object `window.__SHELL__`; main world, top-level document, document start.
extern const std::string_view kApiScript;
// The transport behind it, in the channel's own script world, where page scripts cannot reach.
extern const std::string_view kIpcScript;
// The URL-opener component's click script.
extern const std::string_view kOpenerClicksScript;

// The name of the channel's script world and of its message handler there.
inline constexpr const char* kIpcWorld = "shell-ipc";
inline constexpr const char* kIpcHandler = "shell";

}  // namespace shell::page
