#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "webview2.hpp"

namespace shell::win32 {

// Starts creating the engine's environment with its data in `data_folder`; `handler` is
// called back through the message loop. The error text names the failing step and carries
// the HRESULT as 0x%08X.
//
// Takes WebView2Loader.dll from beside the executable when one is shipped there; otherwise finds
// the installed runtime through the registry and calls its client library directly. Any error
// means the runtime is missing or unusable for this user. Call on the UI thread, which must be a
// COM single-threaded apartment running a message loop. The library stays loaded for the life of
// the process: the objects it hands out live in it.
Result<void> start_environment(const std::wstring& data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Whether a registry presence value names an installed runtime: one to four dot-separated decimal
// numbers, not all zero. Empty and "0.0.0.0" are what an uninstall leaves behind.
bool is_installed_version(std::wstring_view presence);

// The client library inside the runtime folder named by the registry's location value.
std::wstring client_library_path(std::wstring_view runtime_folder);

}  // namespace shell::win32
