/*
 * Answers the GTK backend's queries about a window, the displays and a web view by reading GTK and
 * GDK state and building JSON from it. Sizes and positions come out in physical pixels: GTK's
 * logical values are multiplied by the relevant scale factor. read_window returns its answer, or
 * nullopt for an operation it does not know, and leaves replying to its caller. read_display and
 * webview_call reply through the call's responder themselves. The helpers at the top shape the
 * size, point and monitor objects that all three share.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "../channel.hpp"
#include "backend.hpp"

namespace shell::gtk {

namespace {

using Json = nlohmann::ordered_json;

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Null for a null monitor. The geometry is logical, so it is scaled to physical pixels: a
// 1920x1080 area at (1920, 0) with scale 2 gives size 3840x2160 and position (3840, 0). "name" is
// null when GDK reports no model.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Json out;
    out["name"] = model != nullptr ? Json(model) : Json(nullptr);
    out["size"] = size_json(area.width * scale, area.height * scale);
    out["position"] = point_json(area.x * scale, area.y * scale);
    out["scaleFactor"] = scale;
    return out;
}

// A window without a GdkWindow (not realized) yields no flags, so every
// isFullscreen/isMinimized/isMaximized/isAlwaysOnTop reads false.
GdkWindowState gdk_state(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// The prefer-dark setting wins outright. Otherwise the theme name is lowercased and its suffix
// checked, so "Adwaita-Dark" becomes "adwaita-dark" and counts as dark.
bool dark_theme(GtkWidget* window) {
    GtkSettings* settings = gtk_widget_get_settings(window);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // g_object_get hands back a newly allocated copy of the string property; this frees it on
    // every path, including the early return below.
    std::unique_ptr<gchar, decltype(&g_free)> owned(theme, g_free);
    if (prefer_dark != FALSE) return true;
    // Dark variants are named "<theme>-dark" or "<theme>:dark" by convention.
    std::string name = theme != nullptr ? theme : "";
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    return name.ends_with("-dark") || name.ends_with(":dark");
}

// The monitor whose area, in physical pixels, holds the point; null when none does.
void monitor_from_point(GdkDisplay* display, Invoke& call) {
    // When no point could be read, this returns without resolving anything here.
    const auto asked = modules::point_argument(call);
    if (!asked.has_value()) return;
    const double coordinates[2] = {asked->first, asked->second};
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const double scale = gdk_monitor_get_scale_factor(monitor);
        // The test is half-open, so a shared edge belongs to one monitor only. With monitors at x
        // 0 and x 1920, both 1920 wide at scale 1, x = 1920 fails the first test and matches the
        // second. Each monitor's bounds use its own scale, and the first match wins.
        if (coordinates[0] >= area.x * scale && coordinates[0] < (area.x + area.width) * scale &&
            coordinates[1] >= area.y * scale && coordinates[1] < (area.y + area.height) * scale) {
            std::move(call.responder).resolve(monitor_json(monitor));
            return;
        }
    }
    // No monitor holds the point.
    std::move(call.responder).resolve(nullptr);
}

}  // namespace

// The caller must pass a WindowState, because base is cast to it unchecked. The flags and the type
// hint are read once up front, whichever operation is asked.
std::optional<Json> Backend::read_window(std::string_view operation, detail::WindowBase& base) {
    auto& state = static_cast<WindowState&>(base);
    GtkWindow* window = GTK_WINDOW(state.window);
    GtkWidget* widget = state.window;
    // This is null until the widget is realized. The position and size branches then fall back to
    // GtkWindow's own values.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const GdkWindowState flags = gdk_state(widget);
    const bool normal = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    if (operation == "innerSize") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        // gtk_window_get_size gives the client area in logical units; 800x600 at scale 2 reports
        // 1600x1200.
        return size_json(width * scale, height * scale);
    }
    if (operation == "outerSize" || operation == "outerPosition") {
        GdkRectangle frame{};
        if (gdk != nullptr) {
            // The frame extents include the window manager's decorations. The fallback below has
            // only the client size, so it leaves them out.
            gdk_window_get_frame_extents(gdk, &frame);
        } else {
            gtk_window_get_position(window, &frame.x, &frame.y);
            gtk_window_get_size(window, &frame.width, &frame.height);
        }
        return operation == "outerSize" ? size_json(frame.width * scale, frame.height * scale)
                                        : point_json(frame.x * scale, frame.y * scale);
    }
    if (operation == "innerPosition") {
        int x = 0;
        int y = 0;
        if (gdk != nullptr) {
            // This is the client area's origin in root-window coordinates, excluding the frame.
            gdk_window_get_origin(gdk, &x, &y);
        } else {
            gtk_window_get_position(window, &x, &y);
        }
        return point_json(x * scale, y * scale);
    }
    if (operation == "scaleFactor") return Json(scale);
    if (operation == "title") {
        const char* title = gtk_window_get_title(window);
        return Json(title != nullptr ? title : "");
    }
    if (operation == "theme") return Json(dark_theme(widget) ? "dark" : "light");
    // Activities and scenes belong to mobile systems; a desktop window has neither.
    if (operation == "activityName" || operation == "sceneIdentifier") return Json(nullptr);
    if (operation == "isFullscreen") return Json((flags & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (operation == "isMinimized") return Json((flags & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (operation == "isMaximized") return Json((flags & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (operation == "isAlwaysOnTop") return Json((flags & GDK_WINDOW_STATE_ABOVE) != 0);
    // GTK's "active" is the window holding the toplevel focus.
    if (operation == "isFocused") return Json(gtk_window_is_active(window) != FALSE);
    if (operation == "isDecorated") return Json(gtk_window_get_decorated(window) != FALSE);
    if (operation == "isResizable") return Json(gtk_window_get_resizable(window) != FALSE);
    // GTK offers no separate switches: a normal window can be minimised, and maximised when
    // it can be resized.
    if (operation == "isMaximizable") {
        return Json(normal && gtk_window_get_resizable(window) != FALSE);
    }
    if (operation == "isMinimizable") return Json(normal);
    if (operation == "isClosable") return Json(gtk_window_get_deletable(window) != FALSE);
    if (operation == "isVisible") return Json(gtk_widget_is_visible(widget) != FALSE);
    if (operation == "isEnabled") return Json(gtk_widget_is_sensitive(widget) != FALSE);
    if (operation == "currentMonitor") {
        // An unrealized window has no monitor, and the answer is null.
        if (gdk == nullptr) return Json(nullptr);
        return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    }
    if (operation == "toggleMaximizeForDragRegion") {
        // What a double click on the drag region does: nothing for a fixed-size window.
        if (gtk_window_get_resizable(window) == FALSE) return Json(nullptr);
        if ((flags & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return Json(nullptr);
    }
    // Unknown operations get nullopt and are left unanswered here.
    return std::nullopt;
}

// Every branch answers the call. Any operation other than the three named ones is treated as a
// request for the cursor position.
void Backend::read_display(std::string_view operation, Invoke& call) {
    GdkDisplay* display = gdk_display_get_default();
    if (operation == "availableMonitors") {
        Json all = Json::array();
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        std::move(call.responder).resolve(all);
    } else if (operation == "primaryMonitor") {
        std::move(call.responder).resolve(monitor_json(gdk_display_get_primary_monitor(display)));
    } else if (operation == "monitorFromPoint") {
        monitor_from_point(display, call);
    } else {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) {
            std::move(call.responder).reject("no pointer device");
            return;
        }
        int x = 0;
        int y = 0;
        // The pointer position is in logical screen coordinates. It is scaled by the monitor under
        // it, or by 1 when none is found there.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
        std::move(call.responder).resolve(point_json(x * scale, y * scale));
    }
}

void Backend::webview_call(std::string_view operation, detail::WindowBase& base, Invoke& call) {
    auto& state = static_cast<WindowState&>(base);
    GtkWidget* view = GTK_WIDGET(state.view);
    // The view's own scale is used for both size and position.
    const int scale = gtk_widget_get_scale_factor(view);
    if (operation == "size") {
        std::move(call.responder)
            .resolve(size_json(gtk_widget_get_allocated_width(view) * scale,
                               gtk_widget_get_allocated_height(view) * scale));
    } else if (operation == "position") {
        // Relative to the window's client area.
        int x = 0;
        int y = 0;
        // GTK returns FALSE when it cannot translate, for example when the widgets are not
        // realized or share no ancestor; the position is then reported as (0, 0).
        if (gtk_widget_translate_coordinates(view, state.window, 0, 0, &x, &y) == FALSE) {
            x = 0;
            y = 0;
        }
        std::move(call.responder).resolve(point_json(x * scale, y * scale));
    } else if (operation == "toggleDevtools") {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(state.view);
        // The inspector has a view of its own only while it is open.
        if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        std::move(call.responder).resolve(nullptr);
    } else {
        // Any other operation is rejected as not supported.
        std::move(call.responder).reject(detail::not_supported_error(call.command));
    }
}

}  // namespace shell::gtk
