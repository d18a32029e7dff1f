#pragma once

namespace shell::win32 {

// The engine maker's download page for the runtime.
inline constexpr const wchar_t* kRuntimeDownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Tells the user that the web engine's runtime is missing, with a link to its download page, and
// returns once the dialog is closed. A task dialog when Common Controls 6 is active (the
// program's manifest asks for it), a message box otherwise. UI thread; runs a modal loop, so it
// must not be called from inside an engine callback.
void show_missing_runtime_dialog();

}  // namespace shell::win32
