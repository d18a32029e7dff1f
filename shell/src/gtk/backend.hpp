#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../channel.hpp"
#include "../modules/modules.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class Backend;

// The thread-safe face of one web view. The pointer to the engine's view is only touched on the
// loop thread; `alive` lets other threads tell that the view is gone.
class WebviewHandle final : public WebviewImpl, public std::enable_shared_from_this<WebviewHandle> {
 public:
    WebviewHandle(std::string label, std::weak_ptr<Backend> backend)
        : m_label(std::move(label)), m_backend(std::move(backend)) {}

    const std::string& label() const override { return m_label; }
    Result<void> eval(std::string script) override;

    // Loop thread only.
    void attach(WebKitWebView* view) { m_view = view; }
    void detach() {
        m_alive.store(false);
        m_view = nullptr;
    }
    WebKitWebView* view() const { return m_view; }

 private:
    void eval_now(const std::string& script);

    std::string m_label;
    std::weak_ptr<Backend> m_backend;
    std::atomic<bool> m_alive{true};
    WebKitWebView* m_view = nullptr;
};

// Loop-thread state of one window and its web view.
struct WindowState : std::enable_shared_from_this<WindowState> {
    Backend* backend = nullptr;
    std::string label;
    PageLoadHook on_page_load;
    DownloadHook on_download;
    std::shared_ptr<WebviewHandle> handle;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string provisional_uri;  // the address of the load in progress
    detail::CallerCache callers;  // who called last, resolved

    // What tells the top page's hand-overs from a frame's (see detail::judge_hand_over), for the
    // document committed last.
    std::string top_address;
    bool foreign_frames = false;
    std::vector<std::string> clicked;    // addresses the user's click navigated to
    std::vector<std::string> placed;     // mail and phone addresses left to the engine to place
    std::vector<std::string> judged;     // responses allowed to become downloads
    std::vector<std::string> own_loads;  // addresses the shell itself downloads
};

class Backend final : public AppBackend,
                      public WindowFactory,
                      public std::enable_shared_from_this<Backend> {
 public:
    Backend(Registrations registrations, Context context);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Sets up the engine; loop thread, before the loop runs.
    Result<void> start();

    void dispatch(Task task) override;
    void spawn(Task task) override;
    Result<void> open_default(std::string_view target) override;
    // Selects the item in the desktop's file manager (org.freedesktop.FileManager1 on the session
    // bus) when there is one, else opens its folder through the gate.
    void reveal_item(const App& app, std::string item, RevealDone done) override;
    Result<Window> create_window(WindowSpec spec) override;

    bool on_loop_thread() const { return std::this_thread::get_id() == m_loop_thread; }
    App app() { return App(shared_from_this()); }
    const Registrations& registrations() const { return m_router->registrations(); }

    // Called by the engine's signal handlers, on the loop thread.
    void handle_message(WindowState& state, JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_download(WebKitDownload* download);
    void serve_asset(WebKitURISchemeRequest* request);
    void window_destroyed(WindowState& state);
    // True when `certificate` chains to one of the extra roots and is valid for `host`.
    bool trusted_by_extra_roots(GTlsCertificate* certificate, const std::string& host) const;
    // Allows `certificate` for `host` in the engine; false when it already was.
    bool allow_certificate(GTlsCertificate* certificate, const std::string& host);
    bool has_extra_roots() const { return !m_extra_roots.empty(); }
    WindowState* find_state(WebKitWebView* view);

    // For the core components; loop thread.
    const Context& context() const { return m_context; }
    WindowState* find_window(std::string_view label);
    std::vector<std::string> window_labels() const;
    const std::shared_ptr<modules::EventBus>& events() const { return m_events; }
    const std::shared_ptr<modules::ResourceTable>& resources() const { return m_resources; }
    // A new document replaced the page of `state`: what the old page held goes with it.
    void page_committed(WindowState& state);

 private:
    Result<Window> create_window_here(WindowSpec spec);
    // Before the first web view: the sandbox trial's answer decides how web processes start.
    void settle_sandbox();

    Context m_context;
    Registrations m_registrations_pending;  // until start() builds the router
    std::unique_ptr<detail::Router> m_router;
    std::shared_ptr<modules::EventBus> m_events;
    std::shared_ptr<modules::ResourceTable> m_resources;
    Runtime m_runtime;
    std::thread::id m_loop_thread;
    WebKitWebContext* m_web_context = nullptr;  // lives until the process ends
    // The sandbox trial runs beside the start-up; its answer: works, or why not.
    std::future<std::pair<bool, std::string>> m_sandbox_trial;
    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> m_windows;
    std::vector<GObjectPtr<GTlsCertificate>> m_extra_roots;
    std::set<std::string> m_allowed_hosts;
};

}  // namespace shell::gtk
