/*
 * Answers window, display and web-view queries for the Win32 backend by reading a window's styles,
 * rectangles and system state and turning them into JSON. Backend::read_window returns a value
 * directly, or nullopt for an operation it does not handle. read_display and webview_call settle
 * the call's responder themselves, once per branch. Every monitor description comes from
 * monitor_json, so monitor entries share one shape (name, size, position, scaleFactor), or are
 * null when the monitor's info cannot be read.
 */
#include <windows.h>

#include <cmath>

#include "../channel.hpp"
#include "backend.hpp"
#include "dpi.hpp"
#include "text.hpp"

namespace shell::win32 {

namespace {

using Json = nlohmann::ordered_json;

// The process is per-monitor DPI aware: every rectangle below is in physical pixels.
Json size_json(LONG width, LONG height) { return Json{{"width", width}, {"height", height}}; }
// Coordinates are signed, so monitors left of or above the primary one have negative positions.
Json point_json(LONG x, LONG y) { return Json{{"x", x}, {"y", y}}; }

// Scale relative to kDefaultDpi: a monitor at twice that DPI reports 2.0.
double scale_of(UINT dpi) { return static_cast<double>(dpi) / kDefaultDpi; }

// Describes the whole monitor area (rcMonitor, not the work area), and gives JSON null for a null
// handle or a failed query.
Json monitor_json(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == FALSE) return nullptr;
    const RECT& area = info.rcMonitor;
    Json out;
    out["name"] = to_utf8(info.szDevice);
    out["size"] = size_json(area.right - area.left, area.bottom - area.top);
    out["position"] = point_json(area.left, area.top);
    out["scaleFactor"] = scale_of(dpi_of_monitor(monitor));
    return out;
}

// The LPARAM carries the output array. Returning TRUE continues the enumeration, and a monitor
// whose info fails is pushed as null rather than skipped.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    reinterpret_cast<Json*>(data)->push_back(monitor_json(monitor));
    return TRUE;
}

// Apps follow the user's choice of light or dark apps; without one, Windows apps are light.
bool dark_theme() {
    // Starts at 1 (light), so a missing or unreadable value keeps the light default. Only a
    // successful read of 0 means dark.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

// A window is closable only with the system-menu style and a Close item that is neither disabled
// nor grayed. A missing system menu, or a missing SC_CLOSE item (GetMenuState returns -1), still
// counts as closable.
bool closable(HWND window, LONG_PTR style) {
    if ((style & WS_SYSMENU) == 0) return false;
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr) return true;
    const UINT state = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
    return state == static_cast<UINT>(-1) || (state & (MF_DISABLED | MF_GRAYED)) == 0;
}

// Full screen: no caption and the whole monitor covered.
bool fullscreen(HWND window, LONG_PTR style) {
    // WS_CAPTION is two style bits. Only with both set does the window count as captioned, and so
    // not full screen.
    if ((style & WS_CAPTION) == WS_CAPTION) return false;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT rect{};
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info) == FALSE ||
        GetWindowRect(window, &rect) == FALSE) {
        return false;
    }
    // The window rectangle must cover the nearest monitor's full area. A borderless window smaller
    // than the monitor is not full screen.
    return rect.left <= info.rcMonitor.left && rect.top <= info.rcMonitor.top &&
           rect.right >= info.rcMonitor.right && rect.bottom >= info.rcMonitor.bottom;
}

// The monitor whose area, in physical pixels, holds the point; null when none does.
void monitor_from_point(Invoke& call) {
    const auto asked = modules::point_argument(call);
    if (!asked.has_value()) return;
    const double coordinates[2] = {asked->first, asked->second};
    // Beyond the coordinate range no monitor can be.
    constexpr double kLimit = 1 << 30;
    // A coordinate whose magnitude reaches 2^30 (1,073,741,824) resolves to null before any
    // conversion to LONG.
    if (std::fabs(coordinates[0]) >= kLimit || std::fabs(coordinates[1]) >= kLimit) {
        std::move(call.responder).resolve(nullptr);
        return;
    }
    // floor keeps a fractional point in the pixel it falls in: -0.5 maps to -1 and 10.7 to 10,
    // where truncation would give 0 for -0.5.
    const POINT point{static_cast<LONG>(std::floor(coordinates[0])),
                      static_cast<LONG>(std::floor(coordinates[1]))};
    // For a point in a gap between monitors, MONITOR_DEFAULTTONULL gives null, which resolves to
    // JSON null.
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
    std::move(call.responder).resolve(monitor != nullptr ? monitor_json(monitor) : Json(nullptr));
}

}  // namespace

std::optional<Json> Backend::read_window(std::string_view operation, detail::WindowBase& base) {
    // Styles are read once here and shared by all the flag queries below.
    HWND window = static_cast<WindowState&>(base).window;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // innerSize is the client area; outerSize and outerPosition below include the frame.
    if (operation == "innerSize") {
        RECT client{};
        GetClientRect(window, &client);
        return size_json(client.right - client.left, client.bottom - client.top);
    }
    if (operation == "outerSize" || operation == "outerPosition") {
        RECT frame{};
        GetWindowRect(window, &frame);
        return operation == "outerSize"
                   ? size_json(frame.right - frame.left, frame.bottom - frame.top)
                   : point_json(frame.left, frame.top);
    }
    if (operation == "innerPosition") {
        POINT origin{0, 0};
        // Maps the client origin (0, 0) to screen coordinates.
        ClientToScreen(window, &origin);
        return point_json(origin.x, origin.y);
    }
    if (operation == "scaleFactor") return Json(scale_of(dpi_of_window(window)));
    if (operation == "title") {
        // One extra character is allocated for the terminator. The result is trimmed to the count
        // actually copied, which can be shorter if the title changed between the two calls.
        const int length = GetWindowTextLengthW(window);
        std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
        const int copied = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
        title.resize(static_cast<std::size_t>(std::max(copied, 0)));
        return Json(to_utf8(title));
    }
    if (operation == "theme") return Json(dark_theme() ? "dark" : "light");
    // Activities and scenes belong to mobile systems; a desktop window has neither.
    if (operation == "activityName" || operation == "sceneIdentifier") return Json(nullptr);
    if (operation == "isFullscreen") return Json(fullscreen(window, style));
    if (operation == "isMinimized") return Json(IsIconic(window) != FALSE);
    if (operation == "isMaximized") return Json(IsZoomed(window) != FALSE);
    if (operation == "isAlwaysOnTop") return Json((ex_style & WS_EX_TOPMOST) != 0);
    if (operation == "isFocused") return Json(GetForegroundWindow() == window);
    if (operation == "isDecorated") return Json((style & WS_CAPTION) == WS_CAPTION);
    if (operation == "isResizable") return Json((style & WS_THICKFRAME) != 0);
    if (operation == "isMaximizable") return Json((style & WS_MAXIMIZEBOX) != 0);
    if (operation == "isMinimizable") return Json((style & WS_MINIMIZEBOX) != 0);
    if (operation == "isClosable") return Json(closable(window, style));
    if (operation == "isVisible") return Json(IsWindowVisible(window) != FALSE);
    if (operation == "isEnabled") return Json(IsWindowEnabled(window) != FALSE);
    if (operation == "currentMonitor") {
        // With MONITOR_DEFAULTTONEAREST, a window lying off every screen still reports the closest
        // monitor.
        return monitor_json(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    }
    if (operation == "toggleMaximizeForDragRegion") {
        // What a double click on the title bar does: nothing for a fixed-size window.
        if ((style & WS_THICKFRAME) == 0) return Json(nullptr);
        // A maximized window is restored; any other window is maximized.
        ShowWindow(window, IsZoomed(window) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
        return Json(nullptr);
    }
    // nullopt tells the caller the operation is not a window read handled here.
    return std::nullopt;
}

void Backend::read_display(std::string_view operation, Invoke& call) {
    if (operation == "availableMonitors") {
        Json all = Json::array();
        EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&all));
        // Resolves with an array, which is empty if the enumeration reports no monitor.
        std::move(call.responder).resolve(all);
    } else if (operation == "primaryMonitor") {
        // The primary monitor contains the origin (0, 0), and MONITOR_DEFAULTTOPRIMARY returns it
        // in any case.
        std::move(call.responder)
            .resolve(monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    } else if (operation == "monitorFromPoint") {
        monitor_from_point(call);
    } else {
        // Any other operation is answered with the cursor position, in physical screen pixels.
        POINT cursor{};
        if (GetCursorPos(&cursor) == FALSE) {
            std::move(call.responder).reject(os_error_text(GetLastError()));
            return;
        }
        std::move(call.responder).resolve(point_json(cursor.x, cursor.y));
    }
}

void Backend::webview_call(std::string_view operation, detail::WindowBase& base, Invoke& call) {
    auto& state = static_cast<WindowState&>(base);
    // The web view fills the client area; its bounds are the ones last given to it.
    const RECT& bounds = state.bounds;
    // Size and position come from the cached bounds rather than from the web view, so they reflect
    // the last bounds the backend applied.
    if (operation == "size") {
        std::move(call.responder)
            .resolve(size_json(bounds.right - bounds.left, bounds.bottom - bounds.top));
    } else if (operation == "position") {
        std::move(call.responder).resolve(point_json(bounds.left, bounds.top));
    } else if (operation == "toggleDevtools") {
        // The engine opens its tools in a window of their own and has no call that closes
        // them: the user does. Asked again, it brings the open one forward. With the tools
        // disabled in the settings it opens nothing.
        if (const HRESULT result = state.webview->OpenDevToolsWindow(); FAILED(result)) {
            std::move(call.responder)
                .reject("the developer tools cannot be opened (" + hresult_text(result) + ")");
            return;
        }
        std::move(call.responder).resolve(nullptr);
    } else {
        // An unknown operation is rejected with the shared not-supported error naming the command.
        std::move(call.responder).reject(detail::not_supported_error(call.command));
    }
}

}  // namespace shell::win32
