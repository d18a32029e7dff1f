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

#include "../backend_core.hpp"
#include "com.hpp"
#include "webview2.hpp"

namespace shell::win32 {

class Backend;

class WebviewHandle final : public detail::WebviewHandle {
 public:
    using detail::WebviewHandle::WebviewHandle;

    // Loop thread only.
    void attach(ComPtr<ICoreWebView2> webview) { m_webview = std::move(webview); }

 private:
    void run_script(const std::string& script) override;
    void release_view() override { m_webview.reset(); }

    ComPtr<ICoreWebView2> m_webview;
};

// Loop-thread state of one window and its web view.
struct WindowState final : detail::WindowBase {
    bool is_open() const override { return window != nullptr; }
    bool has_webview() const override { return static_cast<bool>(webview); }

    Backend* backend = nullptr;
    WindowSpec spec;  // the settings it was made with; its hooks are in WindowBase
    HWND window = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    RECT bounds{};  // of the web view, in client coordinates
    // Answers the builder once the web view exists or cannot be made; empty afterwards.
    std::function<void(Result<void>)> on_created;
    // A navigation the shell cancelled, whose completion is no page load.
    std::optional<UINT64> refused_navigation;
};

class Backend final : public detail::BackendCore {
 public:
    Backend(Registrations registrations, Context context);
    ~Backend() override;

    void dispatch(Task task) override;
    // On the loop thread, after the current message: the system's opener may pump messages,
    // which must not happen inside an engine event, and it wants the loop's apartment.
    void system_open(std::string target, OpenDone done) override;
    // As system_open, on the loop thread: the folder window with the item selected.
    void reveal_item(const App& app, std::string item, RevealDone done) override;
    // Loop thread: the folder window with `path` selected.
    static Result<void> show_in_folder(std::string_view path);

    // Messages of the windows and of the dispatch window; loop thread.
    LRESULT window_message(HWND window, WindowState& state, UINT message, WPARAM wparam,
                           LPARAM lparam);
    void run_dispatched();

 private:
    using EnvironmentUse = std::function<void(Result<ComPtr<ICoreWebView2Environment>>)>;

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

    void with_environment(EnvironmentUse use);
    void environment_finished(Result<ComPtr<ICoreWebView2Environment>> environment);
    void make_native_window(const std::shared_ptr<WindowState>& state,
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
    void window_failed(const std::shared_ptr<WindowState>& state, const std::string& why);
    void window_destroyed(WindowState& state);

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

    // The window classes, named after the program.
    std::wstring m_window_class;
    std::wstring m_dispatch_class;

    // Tasks for the loop thread; a single posted message at a time drains them.
    HWND m_dispatch_window = nullptr;
    std::mutex m_queue_mutex;
    std::deque<Task> m_queue;
    bool m_drain_posted = false;

    // One engine environment serves every window; windows that ask while it is being made wait.
    ComPtr<ICoreWebView2Environment> m_environment;
    std::vector<EnvironmentUse> m_environment_waiters;

    HICON m_icon = nullptr;
    HICON m_small_icon = nullptr;
};

}  // namespace shell::win32
