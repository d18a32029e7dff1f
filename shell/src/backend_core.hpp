#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel.hpp"
#include "modules/modules.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/check.hpp"
#include "shell/context.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

// What every backend does the same way, whatever its engine: the window registry, the router and
// its access control, the event bus and the resource table, the hop that carries replies and
// events to the loop thread, the download proposal, the core components, the set-up hook and the
// end of the process. A backend derives from BackendCore and implements only the protected
// engine hooks; the public operations are not virtual.
namespace shell::detail {

class BackendCore;

// Runs `body`, ending the process on an exception: nothing may unwind into the toolkit's or the
// system's code that called a handler of ours, which cannot pass it on.
template <typename Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        fatal("a handler of the engine's events failed", error.what());
    } catch (...) {
        fatal("a handler of the engine's events failed", "unknown exception");
    }
}

// `Guarded<handler>::call` is `handler` behind guarded(), for C callbacks.
template <auto Handler>
struct Guarded;
template <typename R, typename... Args, R (*Handler)(Args...)>
struct Guarded<Handler> {
    static R call(Args... args) noexcept {
        return guarded([&]() -> R { return Handler(args...); });
    }
};

// The thread-safe face of one web view. The engine's view is only touched on the loop thread;
// `alive` lets other threads tell that it is gone.
class WebviewHandle : public WebviewImpl, public std::enable_shared_from_this<WebviewHandle> {
 public:
    WebviewHandle(std::string label, std::weak_ptr<BackendCore> core)
        : m_label(std::move(label)), m_core(std::move(core)) {}

    const std::string& label() const final { return m_label; }
    // Runs `script` in the page on the loop thread, now when called there, else later.
    Result<void> eval(std::string script) final;

    // Loop thread: the view is gone; scripts queued for it go nowhere.
    void detach();

 protected:
    // Loop thread, while the view is there: hands `script` to the engine, fire and forget.
    virtual void run_script(const std::string& script) = 0;
    // Loop thread: lets go of the engine's view.
    virtual void release_view() = 0;

 private:
    std::string m_label;
    std::weak_ptr<BackendCore> m_core;
    std::atomic<bool> m_alive{true};
};

// Loop-thread state of one window and its web view; a backend adds its engine's objects.
struct WindowBase : std::enable_shared_from_this<WindowBase> {
    virtual ~WindowBase() = default;

    // The native window is there (not yet destroyed, not failed).
    virtual bool is_open() const = 0;
    // The engine's view is there and shows a page.
    virtual bool has_webview() const = 0;

    Webview webview_handle() const { return Webview(handle); }
    template <typename State>
    std::weak_ptr<State> weak_as() {
        return std::static_pointer_cast<State>(shared_from_this());
    }

    std::string label;
    PageLoadHook on_page_load;
    DownloadHook on_download;
    std::shared_ptr<WebviewHandle> handle;
    CallerCache callers;  // who called last, resolved
    // The top-level document shown: a new number each time one is committed. Replies and events
    // carry the number of the document they are for and go nowhere once it has changed.
    std::uint64_t document = 0;
};

// A new window state of a backend's kind, as BackendCore::new_window gives it.
template <typename State, typename Handle, typename Owner>
std::shared_ptr<WindowBase> make_window_state(Owner* owner, const std::string& label) {
    auto state = std::make_shared<State>();
    state->backend = owner;
    state->handle = std::make_shared<Handle>(label, owner->weak_from_this());
    return state;
}

// What the engine decided for a download it is about to start.
struct DownloadVerdict {
    bool allowed = true;
    std::string destination;  // empty: no destination of ours (see DownloadRequested)
};

// The platform's parts of the core components.
struct PlatformModules {
    std::optional<std::string> packaging_type;  // null: not installed from a package
    modules::DirectoryResolver directories;
    std::function<std::string()> current_folder;
    modules::ImageDecoders decoders;
};

class BackendCore : public AppBackend,
                    public WindowFactory,
                    public std::enable_shared_from_this<BackendCore> {
 public:
    BackendCore(Registrations registrations, Context context);
    ~BackendCore() override;
    BackendCore(const BackendCore&) = delete;
    BackendCore& operator=(const BackendCore&) = delete;

    // Sets the shell up, runs the set-up hook once the loop runs, and runs the loop until the
    // last window has closed; then ends the process. Returns only a failure to start.
    Result<void> run();

    void spawn(Task task) final;
    // Callable from any thread; blocks until the loop thread has answered. On the loop thread the
    // window is given at once, and a web view that cannot be made closes it again.
    Result<Window> create_window(WindowSpec spec) final;

    bool on_loop_thread() const { return std::this_thread::get_id() == m_loop_thread; }
    // Ends the process when not on the loop thread: for what the contract allows there only.
    void expect_loop_thread(std::string_view what) const;
    App app() { return App(shared_from_this()); }
    const Context& context() const { return m_context; }
    const Registrations& registrations() const { return m_router->registrations(); }
    const Router& router() const { return *m_router; }
    const std::shared_ptr<modules::EventBus>& events() const { return m_events; }
    const std::shared_ptr<modules::ResourceTable>& resources() const { return m_resources; }

    // The registry; loop thread.
    WindowBase* find_window(std::string_view label);
    // The labels of the open windows, in order.
    std::vector<std::string> window_labels() const;
    // The first window that `match` takes, or none.
    template <typename Match>
    WindowBase* find_window_where(const Match& match) {
        expect_loop_thread("finding a window");
        for (const auto& [label, window] : m_windows) {
            if (match(*window)) return window.get();
        }
        return nullptr;
    }

    // For the engine glue, whose signal handlers are no members; loop thread.
    // A new document replaced the page of `window`: what the old page held goes with it.
    void page_committed(WindowBase& window);
    // The window is gone (closed or failed): its page goes and it leaves the registry. When
    // `last_quits` and no window is left, the loop ends.
    void window_gone(WindowBase& window, bool last_quits);
    // One call from the page of `window`, as the engine reported its sender (`address`) and the
    // transport passed it on (`body`). `send` gets the reply's text once, on the loop thread, and
    // only while the same document is shown.
    void accept_call(WindowBase& window, std::string_view address, std::string_view body,
                     std::function<void(const std::string& reply)> send);
    // The engine is about to download `url`, for which it suggests `suggested` (a name or a path
    // of its own); only asked when the window has a download hook. The destination is decided
    // here, for every backend: the Downloads folder and the suggested name made safe (or, when
    // nothing of it is left, the address's), reserved as a new file of its own.
    DownloadVerdict request_download(WindowBase& window, const std::string& url,
                                     std::string_view suggested);
    // A mail or phone address that the view cannot show, offered to the download hook as a
    // request with no destination: true when the hook lets it go ahead.
    bool offer_address(WindowBase& window, const std::string& url);
    void download_finished(WindowBase& window, const std::string& url,
                           std::optional<std::string> path, bool success);

    // Runs one task of the loop thread: nothing unwinds into the system's or toolkit's dispatch.
    static void run_guarded(Task& task) noexcept;

 protected:
    using Ready = std::function<void(Result<void>)>;

    // Engine hooks.
    // Loop thread, before the loop runs: sets up the engine and the system.
    virtual Result<void> start_engine() = 0;
    // Runs the loop until quit_loop.
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;
    // A new window of the engine's kind, labelled, with its web-view handle.
    virtual std::shared_ptr<WindowBase> new_window(const std::string& label) = 0;
    // Makes the native window and its web view for `spec`. `ready` gets the outcome once, now or
    // later; after a failure (answered here or through `ready`) the backend has called
    // window_gone.
    virtual Result<void> open_window(WindowBase& window, WindowSpec spec, Ready ready) = 0;
    // Loop thread: carries one event message to the current page of `window`.
    virtual void deliver_event(WindowBase& window, const std::string& message) = 0;
    virtual PlatformModules platform_modules() = 0;
    // window.* and webview.* reads the engine answers; loop thread.
    // One window's value for `operation`; nothing when the engine has no such operation.
    virtual std::optional<nlohmann::ordered_json> read_window(std::string_view operation,
                                                              WindowBase& window) = 0;
    // availableMonitors, primaryMonitor, monitorFromPoint, cursorPosition; answers the call.
    virtual void read_display(std::string_view operation, Invoke& call) = 0;
    // Every webview.* operation but getAll, on a window that has its view; answers the call.
    virtual void webview_call(std::string_view operation, WindowBase& window, Invoke& call) = 0;

 private:
    using Answer = std::function<void(Result<Window>)>;

    Result<void> start();
    Result<Window> create_window_here(WindowSpec spec, Answer answer);
    std::uint64_t document_of(const std::string& label);
    // The window of `label` while its view still shows `document`; loop thread.
    WindowBase* showing(std::string_view label, std::uint64_t document);
    std::vector<std::shared_ptr<Component>> core_components();

    Context m_context;
    Registrations m_registrations_pending;  // until start() builds the router
    std::unique_ptr<Router> m_router;
    std::shared_ptr<modules::EventBus> m_events;
    std::shared_ptr<modules::ResourceTable> m_resources;
    Runtime m_runtime;
    std::thread::id m_loop_thread;
    std::map<std::string, std::shared_ptr<WindowBase>, std::less<>> m_windows;
    // The document each window shows, for the threads that emit events.
    std::mutex m_documents_mutex;
    std::map<std::string, std::uint64_t, std::less<>> m_documents;
    std::uint64_t m_last_document = 0;  // loop thread
};

}  // namespace shell::detail
