#pragma once

#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../backend_core.hpp"

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class Backend;

class WebviewHandle final : public detail::WebviewHandle {
 public:
    using detail::WebviewHandle::WebviewHandle;

    // Loop thread only.
    void attach(WebKitWebView* view) { m_view = view; }

 private:
    void run_script(const std::string& script) override;
    void release_view() override { m_view = nullptr; }

    WebKitWebView* m_view = nullptr;
};

// Loop-thread state of one window and its web view.
struct WindowState final : detail::WindowBase {
    bool is_open() const override { return window != nullptr; }
    bool has_webview() const override { return view != nullptr; }

    Backend* backend = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string provisional_uri;  // the address of the load in progress

    // What tells the top page's hand-overs from a frame's (see detail::judge_hand_over), for the
    // document committed last.
    std::string top_address;
    bool foreign_frames = false;
    std::vector<std::string> clicked;    // addresses the user's click navigated to
    std::vector<std::string> placed;     // mail and phone addresses left to the engine to place
    std::vector<std::string> judged;     // responses allowed to become downloads
    std::vector<std::string> own_loads;  // addresses the shell itself downloads
};

class Backend final : public detail::BackendCore {
 public:
    Backend(Registrations registrations, Context context);

    void dispatch(Task task) override;
    // On the async runtime: launching the default handler may block.
    void system_open(std::string target, OpenDone done) override;
    // Selects the item in the desktop's file manager (org.freedesktop.FileManager1 on the session
    // bus) when there is one, else opens its folder through the gate.
    void reveal_item(const App& app, std::string item, RevealDone done) override;

    // Called by the engine's signal handlers, on the loop thread.
    void handle_message(WindowState& state, JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_download(WebKitDownload* download);
    void serve_asset(WebKitURISchemeRequest* request);
    void window_destroyed(WindowState& state);
    // A mail or phone address the top page or a click handed over: to the download hook, and
    // when it lets it go ahead, to the engine, which reports it as a download.
    void hand_over_address(WindowState& state, const std::string& uri);
    // True when `certificate` chains to one of the extra roots and is valid for `host`.
    bool trusted_by_extra_roots(GTlsCertificate* certificate, const std::string& host) const;
    // Allows `certificate` for `host` in the engine; false when it already was.
    bool allow_certificate(GTlsCertificate* certificate, const std::string& host);
    bool has_extra_roots() const { return !m_extra_roots.empty(); }
    WindowState* find_state(WebKitWebView* view);

 private:
    Result<void> start_engine() override;
    void run_loop() override;
    void quit_loop() override;
    std::shared_ptr<detail::WindowBase> new_window(const std::string& label) override;
    Result<void> open_window(detail::WindowBase& window, WindowSpec spec, Ready ready) override;
    void deliver_event(detail::WindowBase& window, const std::string& message) override;
    detail::PlatformModules platform_modules() override;
    std::optional<nlohmann::ordered_json> read_window(std::string_view operation,
                                                      detail::WindowBase& window) override;
    void read_display(std::string_view operation, Invoke& call) override;
    void webview_call(std::string_view operation, detail::WindowBase& window,
                      Invoke& call) override;

    // Before the first web view: the sandbox trial's answer decides how web processes start.
    void settle_sandbox();

    WebKitWebContext* m_web_context = nullptr;  // lives until the process ends
    // The sandbox trial runs beside the start-up; its answer: works, or why not.
    std::future<std::pair<bool, std::string>> m_sandbox_trial;
    std::vector<GObjectPtr<GTlsCertificate>> m_extra_roots;
    std::set<std::string> m_allowed_hosts;
};

}  // namespace shell::gtk
