#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../channel.hpp"
#include "../modules/modules.hpp"
#include "com.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "webview2.hpp"

namespace shell::win32 {

class Backend;

// The thread-safe face of one web view. The engine's view is only touched on the loop thread;
// `alive` lets other threads tell that the view is gone.
class WebviewHandle final : public WebviewImpl, public std::enable_shared_from_this<WebviewHandle> {
 public:
    WebviewHandle(std::string label, std::weak_ptr<Backend> backend)
        : m_label(std::move(label)), m_backend(std::move(backend)) {}

    const std::string& label() const override { return m_label; }
    Result<void> eval(std::string script) override;

    // Loop thread only.
    void attach(ComPtr<ICoreWebView2> webview) { m_webview = std::move(webview); }
    void detach() {
        m_alive.store(false);
        m_webview.reset();
    }

 private:
    void eval_now(const std::string& script);

    std::string m_label;
    std::weak_ptr<Backend> m_backend;
    std::atomic<bool> m_alive{true};
    ComPtr<ICoreWebView2> m_webview;
};

// Loop-thread state of one window and its web view.
struct WindowState : std::enable_shared_from_this<WindowState> {
    Backend* backend = nullptr;
    std::string label;
    WindowSpec spec;  // the settings it was made with; its hooks are moved out below
    PageLoadHook on_page_load;
    DownloadHook on_download;
    std::shared_ptr<WebviewHandle> handle;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    RECT bounds{};  // of the web view, in client coordinates
    // Answers the builder once the web view exists or cannot be made; empty afterwards.
    std::function<void(Result<void>)> on_created;
    detail::CallerCache callers;  // who called last, resolved
    // A navigation the shell cancelled, whose completion is no page load.
    std::optional<UINT64> refused_navigation;
    // The top-level document shown: a new number each time one starts. Replies and events carry
    // the number of the document they are for and go nowhere once it has changed.
    std::uint64_t document = 0;
};

class Backend final : public AppBackend,
                      public WindowFactory,
                      public std::enable_shared_from_this<Backend> {
 public:
    Backend(Registrations registrations, Context context);
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Builds the router and the loop's message window; loop thread, before the loop runs.
    Result<void> start();

    void dispatch(Task task) override;
    void spawn(Task task) override;
    Result<void> open_default(std::string_view target) override;
    // On the loop thread, after the current message: the system's opener may pump messages,
    // which must not happen inside an engine event, and it wants the loop's apartment.
    void run_opener(Task task) override;
    // Through run_opener, on the loop thread: the folder window with the item selected.
    void reveal_item(const App& app, std::string item, RevealDone done) override;
    Result<Window> create_window(WindowSpec spec) override;
    // Loop thread: the folder window with `path` selected.
    static Result<void> show_in_folder(std::string_view path);

    bool on_loop_thread() const { return std::this_thread::get_id() == m_loop_thread; }
    App app() { return App(shared_from_this()); }
    const Registrations& registrations() const { return m_router->registrations(); }

    // For the core components; loop thread.
    const Context& context() const { return m_context; }
    WindowState* find_window(std::string_view label);
    std::vector<std::string> window_labels() const;
    const std::shared_ptr<modules::EventBus>& events() const { return m_events; }
    const std::shared_ptr<modules::ResourceTable>& resources() const { return m_resources; }

    // Messages of the windows and of the dispatch window; loop thread.
    LRESULT window_message(HWND window, WindowState& state, UINT message, WPARAM wparam,
                           LPARAM lparam);
    void run_dispatched();

 private:
    using EnvironmentUse = std::function<void(Result<ComPtr<ICoreWebView2Environment>>)>;

    // Fails at once for a label in use or an address that does not parse; otherwise gives the
    // window and answers `answer` (when set) once its web view exists or cannot be made.
    Result<Window> create_window_here(WindowSpec spec, std::function<void(Result<Window>)> answer);
    void with_environment(EnvironmentUse use);
    void environment_finished(Result<ComPtr<ICoreWebView2Environment>> environment);
    void open_window(const std::shared_ptr<WindowState>& state,
                     const ComPtr<ICoreWebView2Environment>& environment);
    // Asks the engine for the window's web view; a failure is tried once more (`retried` false)
    // unless the engine says another try cannot help.
    void create_controller(const std::shared_ptr<WindowState>& state,
                           const ComPtr<ICoreWebView2Environment>& environment, bool retried);
    // Watches the web view and adds the page scripts; the page loads once every add completed.
    // A runtime too old for the window is answered through runtime_too_old, and gives ok.
    Result<void> set_up_webview(WindowState& state, ICoreWebView2Controller* controller);
    Result<void> webview_ready(WindowState& state, const ComPtr<ICoreWebView2>& webview);
    // A runtime without an interface the window cannot do without counts as none installed.
    void runtime_too_old(WindowState& state, std::string why);
    // A new top-level document started in the window.
    void document_started(WindowState& state);
    std::uint64_t document_of(const std::string& label);
    void window_failed(const std::shared_ptr<WindowState>& state, const std::string& why);
    void window_destroyed(WindowState& state);
    void page_committed(WindowState& state);

    void navigation_starting(WindowState& state, ICoreWebView2NavigationStartingEventArgs* args);
    void navigation_completed(WindowState& state, ICoreWebView2NavigationCompletedEventArgs* args);
    void new_window_requested(WindowState& state, ICoreWebView2NewWindowRequestedEventArgs* args);
    void message_received(WindowState& state, ICoreWebView2WebMessageReceivedEventArgs* args);
    void resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void download_starting(WindowState& state, ICoreWebView2DownloadStartingEventArgs* args);
    void decide_download(WindowState& state, ICoreWebView2DownloadStartingEventArgs* args);
    // A navigation to a mail or phone address reaches the download hook as a request, as on the
    // other backends, once the engine's event is over.
    void offer_as_download_later(WindowState& state, std::string uri);

    Context m_context;
    Registrations m_registrations_pending;  // until start() builds the router
    std::unique_ptr<detail::Router> m_router;
    std::shared_ptr<modules::EventBus> m_events;
    std::shared_ptr<modules::ResourceTable> m_resources;
    Runtime m_runtime;
    std::thread::id m_loop_thread;

    // Tasks for the loop thread; a single posted message at a time drains them.
    HWND m_dispatch_window = nullptr;
    std::mutex m_queue_mutex;
    std::deque<Task> m_queue;
    bool m_drain_posted = false;

    // One engine environment serves every window; windows that ask while it is being made wait.
    ComPtr<ICoreWebView2Environment> m_environment;
    std::vector<EnvironmentUse> m_environment_waiters;

    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> m_windows;
    // The document each window shows, for the threads that emit events.
    std::mutex m_documents_mutex;
    std::map<std::string, std::uint64_t, std::less<>> m_documents;
    std::uint64_t m_last_document = 0;  // loop thread
    HICON m_icon = nullptr;
    HICON m_small_icon = nullptr;
};

}  // namespace shell::win32
