#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"
#include "shell/webview.hpp"

namespace shell {

struct Size {
    int width = 0;
    int height = 0;
};

struct PageLoadEvent {
    enum class Kind { Started, Finished };
    Kind kind = Kind::Started;
    std::string url;
};

// The web view is about to download `url` to `destination`, which the engine proposes (the
// user's Downloads folder joined with the suggested name made safe, reserved as a new empty file
// of the download's own, see reserve_file; empty when there is no folder or no name). The hook
// may replace it by a path that does not exist or that it reserved itself; an unused proposal
// is removed again. An empty destination leaves the choice to the backend, which never saves
// where it cannot make a safe name (the GTK backend then fails the download).
struct DownloadRequested {
    std::string url;
    std::string destination;
};

// A download that went ahead has ended. A download the hook refused produces no such event.
struct DownloadFinished {
    std::string url;
    std::optional<std::string> path;
    bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// Both hooks run on the loop thread and must not block for long.
using PageLoadHook = std::function<void(const Webview&, const PageLoadEvent&)>;
// For a request, true lets the download go ahead and false cancels it; for a finished event the
// answer is ignored.
using DownloadHook = std::function<bool(const Webview&, DownloadEvent&)>;

// The settings of a window with one web view filling its client area.
struct WindowSpec {
    std::string label;
    std::string url;  // absolute; loaded as an external address
    std::string title;
    std::optional<Size> inner_size;      // logical pixels
    std::optional<Size> min_inner_size;  // logical pixels
    bool resizable = true;
    bool centered = false;
    std::optional<std::string> user_agent;
    PageLoadHook on_page_load;
    DownloadHook on_download;
};

class Window {
 public:
    Window(std::string label, Webview webview)
        : m_label(std::move(label)), m_webview(std::move(webview)) {}
    const std::string& label() const { return m_label; }
    const Webview& webview() const { return m_webview; }

 private:
    std::string m_label;
    Webview m_webview;
};

// What a backend that can make windows implements. Thread-safe: a call from another thread is
// answered by the loop thread.
class WindowFactory {
 public:
    virtual ~WindowFactory() = default;
    virtual Result<Window> create_window(WindowSpec spec) = 0;
};

// Collects the settings of a window and asks the application to create it.
class WindowBuilder {
 public:
    WindowBuilder(App app, std::string label, const Url& url);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    WindowBuilder& resizable(bool resizable);
    WindowBuilder& center();
    WindowBuilder& user_agent(std::string user_agent);
    WindowBuilder& on_page_load(PageLoadHook hook);
    WindowBuilder& on_download(DownloadHook hook);

    // Creates the window. Callable from any thread; blocks until the loop thread has answered.
    // Fails with a description, for instance when a window with this label exists.
    Result<Window> build() &&;

 private:
    App m_app;
    WindowSpec m_spec;
};

}  // namespace shell
