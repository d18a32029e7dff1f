#include "missing_runtime.hpp"

#include <windows.h>
// These need windows.h first.
#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace shell::win32 {

namespace {

constexpr const wchar_t* kTitle = L"Error";
constexpr const wchar_t* kNotFound = L"Could not find the WebView2 Runtime.";
constexpr const wchar_t* kOtherAccount =
    L"You may have it installed on another user account, but it is not available for this one.";

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    // The dialog's only link is ours; the address comes from its own text.
    if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
        (void)ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                            SW_SHOWNORMAL);
    }
    return S_OK;
}

// Version 6 of Common Controls is the one that has task dialogs; it is what the manifest's
// dependency loads. Looked up at run time so that the program still starts with version 5.
TaskDialogIndirectFunction task_dialog() {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    if (controls == nullptr) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace

void show_missing_runtime_dialog() {
    const std::wstring page = kRuntimeDownloadPage;
    if (const auto show = task_dialog(); show != nullptr) {
        const std::wstring content = std::wstring(kNotFound) +
                                     L"\n\nPlease make sure it is installed, or download it from "
                                     L"<a href=\"" +
                                     page + L"\">" + page + L"</a>\n\n" + kOtherAccount;
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = kTitle;
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszContent = content.c_str();
        config.pfCallback = on_dialog_event;
        if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
    }
    const std::wstring text = std::wstring(kNotFound) +
                              L"\n\nPlease make sure it is installed, or download it from " + page +
                              L"\n\n" + kOtherAccount;
    (void)MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace shell::win32
