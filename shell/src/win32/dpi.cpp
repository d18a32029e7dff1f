/*
 * Finds the DPI functions at run time in user32 and shcore and falls back to older calls when one
 * is missing or fails. Process awareness tries per-monitor version 2, then per-monitor, then
 * system-aware. A window's DPI falls back to its nearest monitor's, which falls back to the
 * screen's DPI and then to kDefaultDpi. Each lookup inside a function is kept in a static, so it
 * runs once.
 */
#include "dpi.hpp"

namespace shell::win32 {

namespace {

// Values of the system's own definitions, which not every header version carries.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int kProcessPerMonitorDpiAware = 2;
constexpr int kMonitorDpiEffective = 0;

// Uses the module if it is already loaded, and loads it otherwise. The module is never freed, so
// the returned pointer stays valid. Returns null when the library or the export is missing.
template <typename Function>
Function lookup(const wchar_t* library, const char* name) {
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr) module = LoadLibraryW(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void make_process_dpi_aware() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (const auto set = lookup<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext");
        set != nullptr && set(kPerMonitorAwareV2) != FALSE) {
        return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (const auto set = lookup<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness");
        set != nullptr && SUCCEEDED(set(kProcessPerMonitorDpiAware))) {
        return;
    }
    (void)SetProcessDPIAware();  // System-aware at least; nothing else is left to try.
}

UINT dpi_of_window(HWND window) {
    using GetForWindow = UINT(WINAPI*)(HWND);
    static const auto get = lookup<GetForWindow>(L"user32.dll", "GetDpiForWindow");
    if (get != nullptr) {
        const UINT dpi = get(window);
        // A result of zero counts as failure and falls through to the monitor's DPI.
        if (dpi != 0) return dpi;
    }
    return dpi_of_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

UINT dpi_of_monitor(HMONITOR monitor) {
    using GetForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get = lookup<GetForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    if (get != nullptr && monitor != nullptr &&
        SUCCEEDED(get(monitor, kMonitorDpiEffective, &x, &y)) && x != 0) {
        return x;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

int scale_to_dpi(int logical, UINT dpi) {
    // MulDiv rounds the product, so 100 logical pixels at 144 DPI give 100 * 144 / 96 = 150.
    return MulDiv(logical, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

SIZE frame_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
    RECT rect{0, 0, width, height};
    using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = lookup<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust == nullptr || adjust(&rect, style, FALSE, ex_style, dpi) == FALSE) {
        // The rectangle is rebuilt because the failed call may already have changed it.
        rect = RECT{0, 0, width, height};
        (void)AdjustWindowRectEx(&rect, style, FALSE, ex_style);  // Frame at the system's DPI.
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace shell::win32
