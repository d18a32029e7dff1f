#include "backend.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>

#include "../handover.hpp"
#include "../page_scripts.hpp"
#include "dpi.hpp"
#include "missing_runtime.hpp"
#include "runtime_loader.hpp"
#include "services.hpp"
#include "shell/check.hpp"
#include "shell/diagnostic.hpp"
#include "shell/paths.hpp"
#include "shell/url.hpp"
#include "text.hpp"

namespace shell::page {
// The channel's transport on this engine, from shell/src/page/ipc_webview2.js.
extern const std::string_view kWebview2IpcScript;
}  // namespace shell::page

namespace shell::win32 {

namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
// The executable's icon group that the system takes as the application's own icon.
constexpr WORD kApplicationIconId = 32512;
// The embedded front-end files are served at this origin, and only there.
constexpr std::string_view kLocalOrigin = "https://app.localhost";
constexpr const wchar_t* kLocalFilesFilter = L"https://app.localhost/*";
constexpr Size kDefaultInnerSize{800, 600};
// What the channel's transport posts first in each new top-level document.
constexpr std::string_view kDocumentStarted = "shell:document-started";

// The engine runs document-created scripts in every frame of every page and has no script world
// of the shell's own, so each script installs itself in the top-level document only.
std::wstring top_document_only(std::string_view script) {
    return L"if (window === window.top) {\n" + to_wide(script) + L"\n}\n";
}

Result<void> step(const char* what, HRESULT result) {
    if (SUCCEEDED(result)) return ok();
    return make_error(std::string(what) + " failed (" + hresult_text(result) + ")");
}

LPCWSTR resource_id(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }

HICON application_icon(int width, int height) {
    auto* icon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), resource_id(kApplicationIconId),
                                      IMAGE_ICON, width, height, LR_DEFAULTCOLOR | LR_SHARED));
    // A program without the icon group (a test program) gets the system's default one.
    return icon != nullptr ? icon : LoadIconW(nullptr, resource_id(32512));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* created = static_cast<WindowState*>(create->lpCreateParams);
        created->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return state->backend->window_message(window, *state, message, wparam, lparam);
}

LRESULT CALLBACK dispatch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDrainMessage) {
        auto* backend = reinterpret_cast<Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (backend != nullptr) backend->run_dispatched();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> ignore_script_result() {
    // Fire and forget: the result and any exception of the script are not looked at.
    return make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
}

}  // namespace

void WebviewHandle::run_script(const std::string& script) {
    if (!m_webview) return;
    // A page that cannot take the script runs without it; the caller is not waiting.
    (void)m_webview->ExecuteScript(to_wide(script).c_str(), ignore_script_result().get());
}

Backend::Backend(Registrations registrations, Context context)
    : detail::BackendCore(std::move(registrations), std::move(context)) {
    const std::wstring program = to_wide(program_name(this->context()));
    m_window_class = program + L".window";
    m_dispatch_class = program + L".dispatch";
}

Backend::~Backend() = default;

Result<void> Backend::start_engine() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    m_icon = application_icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    m_small_icon = application_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = m_icon;
    window_class.hIconSm = m_small_icon;
    window_class.hCursor = LoadCursorW(nullptr, resource_id(32512));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    window_class.lpszClassName = m_window_class.c_str();
    if (RegisterClassExW(&window_class) == 0) {
        return make_error("the window class cannot be registered: " +
                          os_error_text(GetLastError()));
    }
    WNDCLASSEXW dispatch_class{};
    dispatch_class.cbSize = sizeof dispatch_class;
    dispatch_class.lpfnWndProc = dispatch_procedure;
    dispatch_class.hInstance = instance;
    dispatch_class.lpszClassName = m_dispatch_class.c_str();
    if (RegisterClassExW(&dispatch_class) == 0) {
        return make_error("the dispatch window class cannot be registered: " +
                          os_error_text(GetLastError()));
    }
    m_dispatch_window = CreateWindowExW(0, m_dispatch_class.c_str(), L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, instance, nullptr);
    if (m_dispatch_window == nullptr) {
        return make_error("the dispatch window cannot be created: " +
                          os_error_text(GetLastError()));
    }
    SetWindowLongPtrW(m_dispatch_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return ok();
}

void Backend::dispatch(Task task) {
    bool post = false;
    {
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back(std::move(task));
        post = !std::exchange(m_drain_posted, true);
    }
    if (post && PostMessageW(m_dispatch_window, kDrainMessage, 0, 0) == FALSE) {
        fatal("a task cannot be posted to the loop thread", os_error_text(GetLastError()));
    }
}

void Backend::run_dispatched() {
    std::deque<Task> tasks;
    {
        std::lock_guard lock(m_queue_mutex);
        tasks.swap(m_queue);
        m_drain_posted = false;
    }
    for (auto& task : tasks) {
        // Nothing may unwind into the system's message dispatch.
        run_guarded(task);
        task = Task();  // what the task captured goes now, not with the whole batch
    }
}

// The engine event that asked for the open has returned by the time the posted task runs, so a
// message loop the system runs (ShellExecuteW may run one) is the loop's own, and the system's
// handlers get the single-threaded apartment they expect.
void Backend::system_open(std::string target, OpenDone done) {
    dispatch(
        [target = std::move(target), done = std::move(done)] { done(open_with_default(target)); });
}

void Backend::reveal_item(const App&, std::string item, RevealDone done) {
    // It may pump messages, so it runs where the opener runs: after the engine's handler.
    dispatch([item = std::move(item), done = std::move(done)] {
        const Result<void> shown = show_in_folder(item);
        if (done) done(shown);
    });
}

Result<void> Backend::show_in_folder(std::string_view path) {
    // The shell's own folder view, with the item selected; the item itself is never opened.
    const std::wstring wide = to_wide(path);
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(wide.c_str());
    if (item == nullptr) return make_error(os_error_text(ERROR_FILE_NOT_FOUND));
    const HRESULT result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (SUCCEEDED(result)) return ok();
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
        return make_error(os_error_text(static_cast<DWORD>(HRESULT_CODE(result))));
    }
    return make_error("the folder cannot be shown (" + hresult_text(result) + ")");
}

std::shared_ptr<detail::WindowBase> Backend::new_window(const std::string& label) {
    return detail::make_window_state<WindowState, WebviewHandle>(this, label);
}

Result<void> Backend::open_window(detail::WindowBase& base, WindowSpec spec, Ready ready) {
    auto& state = static_cast<WindowState&>(base);
    state.spec = std::move(spec);
    state.on_created = std::move(ready);
    with_environment([this, target = state.weak_as<WindowState>()](
                         Result<ComPtr<ICoreWebView2Environment>> environment) {
        const auto live = target.lock();
        if (!live || !live->on_created) return;  // closed or failed meanwhile
        if (!environment.has_value()) {
            window_failed(live, environment.error().message);
            return;
        }
        make_native_window(live, environment.value());
    });
    return ok();
}

void Backend::run_loop() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Backend::quit_loop() { PostQuitMessage(0); }

void Backend::deliver_event(detail::WindowBase& base, const std::string& event) {
    auto& state = static_cast<WindowState&>(base);
    // Events reach a page as JSON web messages (wire.hpp), which the channel's transport hands to
    // the page client. A page that forges one reaches only its own handlers; a page that is going
    // away takes no events, and there is nothing to report.
    (void)state.webview->PostWebMessageAsJson(to_wide(event).c_str());
}

void Backend::with_environment(EnvironmentUse use) {
    if (m_environment) {
        use(m_environment);
        return;
    }
    m_environment_waiters.push_back(std::move(use));
    if (m_environment_waiters.size() > 1) return;  // already being made

    const auto local = known_folder(FOLDERID_LocalAppData);
    if (!local.has_value()) {
        environment_finished(make_error("the local application data folder is unknown"));
        return;
    }
    const std::wstring data_folder = *local + L"\\" + to_wide(context().config.identifier);
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [owner = std::weak_ptr<Backend>(std::static_pointer_cast<Backend>(shared_from_this()))](
            HRESULT result, ICoreWebView2Environment* handed) -> HRESULT {
            const auto backend = owner.lock();
            if (!backend) return S_OK;
            if (FAILED(result) || handed == nullptr) {
                backend->environment_finished(
                    make_error("creating the web engine's environment failed (" +
                               hresult_text(FAILED(result) ? result : E_POINTER) + ")"));
                return S_OK;
            }
            // What the entry hands over is queried for the interface before it is used as one.
            void* raw = nullptr;
            const HRESULT queried = handed->QueryInterface(IID_ICoreWebView2Environment, &raw);
            if (FAILED(queried) || raw == nullptr) {
                backend->environment_finished(
                    make_error("the web engine's environment lacks its interface (" +
                               hresult_text(FAILED(queried) ? queried : E_NOINTERFACE) + ")"));
                return S_OK;
            }
            backend->environment_finished(
                ComPtr<ICoreWebView2Environment>(static_cast<ICoreWebView2Environment*>(raw)));
            return S_OK;
        });
    if (auto started = start_environment(data_folder, handler.get()); !started.has_value()) {
        environment_finished(started.error());
    }
}

void Backend::environment_finished(Result<ComPtr<ICoreWebView2Environment>> environment) {
    if (environment.has_value()) {
        m_environment = environment.value();
        auto waiters = std::exchange(m_environment_waiters, {});
        for (auto& waiter : waiters) waiter(m_environment);
        return;
    }
    // The runtime is missing or unusable. The dialog runs a modal loop, which must not run inside
    // an engine callback; the windows that waited fail once the user has closed it.
    dispatch([this, error = environment.error()] {
        show_missing_runtime_dialog();
        auto waiters = std::exchange(m_environment_waiters, {});
        for (auto& waiter : waiters) waiter(error);
    });
}

void Backend::make_native_window(const std::shared_ptr<WindowState>& state,
                                 const ComPtr<ICoreWebView2Environment>& environment) {
    const WindowSpec& spec = state->spec;
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);

    // Sizes are logical pixels, scaled for the primary monitor, where the window opens.
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const bool known_monitor = GetMonitorInfoW(primary, &monitor) != FALSE;
    const UINT dpi = dpi_of_monitor(primary);
    const Size inner = spec.inner_size.value_or(kDefaultInnerSize);
    const SIZE frame = frame_for_client(scale_to_dpi(inner.width, dpi),
                                        scale_to_dpi(inner.height, dpi), style, 0, dpi);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (spec.centered && known_monitor) {
        const RECT& work = monitor.rcWork;
        // A window larger than the screen keeps its title bar on it.
        x = std::max(work.left, work.left + (work.right - work.left - frame.cx) / 2);
        y = std::max(work.top, work.top + (work.bottom - work.top - frame.cy) / 2);
    }
    HWND window = CreateWindowExW(0, m_window_class.c_str(), to_wide(spec.title).c_str(), style, x,
                                  y, frame.cx, frame.cy, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), state.get());
    if (window == nullptr) {
        window_failed(state, "the window cannot be created: " + os_error_text(GetLastError()));
        return;
    }
    // Also as the window's own icons, which the taskbar and the task switcher ask it for.
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_small_icon));
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    create_controller(state, environment, false);
}

void Backend::create_controller(const std::shared_ptr<WindowState>& state,
                                const ComPtr<ICoreWebView2Environment>& environment, bool retried) {
    // The engine asks for one more try after a failure, except when the data folder is in use by
    // an environment with other options, which no retry changes.
    const auto failed = [this, environment, retried](const std::shared_ptr<WindowState>& live,
                                                     HRESULT error) {
        if (!retried && error != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
            create_controller(live, environment, true);
            return;
        }
        window_failed(live, "creating the web view failed (" + hresult_text(error) + ")");
    };
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, failed, target = std::weak_ptr<WindowState>(state)](
            HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            const auto live = target.lock();
            if (!live || live->window == nullptr) return S_OK;  // closed meanwhile
            if (FAILED(result) || controller == nullptr) {
                failed(live, FAILED(result) ? result : E_POINTER);
                return S_OK;
            }
            if (auto made = set_up_webview(*live, controller); !made.has_value()) {
                window_failed(live, made.error().message);
            }
            return S_OK;
        });
    if (const HRESULT result =
            environment->CreateCoreWebView2Controller(state->window, handler.get());
        FAILED(result)) {
        failed(state, result);
    }
}

Result<void> Backend::set_up_webview(WindowState& state, ICoreWebView2Controller* raw) {
    auto controller = ComPtr<ICoreWebView2Controller>::retain(raw);
    ComPtr<ICoreWebView2> webview;
    if (auto done = step("reading the engine's view", controller->get_CoreWebView2(webview.put()));
        !done.has_value()) {
        return done;
    }
    if (!webview) return make_error("the web view has no engine view");
    // Kept at once, so that a failure below still closes what was made.
    state.controller = controller;

    ComPtr<ICoreWebView2Settings> settings;
    if (auto done = step("reading the web view's settings", webview->get_Settings(settings.put()));
        !done.has_value()) {
        return done;
    }
    // The settings that carry the user agent came with SDK release 1.0.864.35; an older runtime
    // counts as none installed.
    const auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
    if (!settings2) {
        runtime_too_old(state,
                        "the web engine's runtime is too old: it lacks ICoreWebView2Settings2 "
                        "(release 1.0.864.35 or later is needed)");
        return ok();
    }
    if (state.spec.user_agent.has_value()) {
        if (auto done = step("setting the user agent",
                             settings2->put_UserAgent(to_wide(*state.spec.user_agent).c_str()));
            !done.has_value()) {
            return done;
        }
    }

    // The handlers hold the window's state weakly: the engine may keep them past its close.
    const std::weak_ptr<WindowState> target = state.weak_as<WindowState>();
    EventRegistrationToken token{};
    auto on_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            if (const auto live = target.lock(); live && args != nullptr) {
                navigation_starting(*live, args);
            }
            return S_OK;
        });
    if (auto done = step("watching navigations",
                         webview->add_NavigationStarting(on_starting.get(), &token));
        !done.has_value()) {
        return done;
    }
    auto on_completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [this, target](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            if (const auto live = target.lock()) navigation_completed(*live, args);
            return S_OK;
        });
    if (auto done = step("watching page loads",
                         webview->add_NavigationCompleted(on_completed.get(), &token));
        !done.has_value()) {
        return done;
    }
    auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            if (const auto live = target.lock(); live && args != nullptr) {
                message_received(*live, args);
            }
            return S_OK;
        });
    if (auto done = step("receiving command calls",
                         webview->add_WebMessageReceived(on_message.get(), &token));
        !done.has_value()) {
        return done;
    }
    auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [this, target](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            if (const auto live = target.lock(); live && args != nullptr) {
                new_window_requested(*live, args);
            }
            return S_OK;
        });
    if (auto done = step("watching new-window requests",
                         webview->add_NewWindowRequested(on_new_window.get(), &token));
        !done.has_value()) {
        return done;
    }
    auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            if (args != nullptr) resource_requested(args);
            return S_OK;
        });
    if (auto done = step("serving the local files",
                         webview->add_WebResourceRequested(on_resource.get(), &token));
        !done.has_value()) {
        return done;
    }
    if (auto done = step("serving the local files",
                         webview->AddWebResourceRequestedFilter(
                             kLocalFilesFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
        !done.has_value()) {
        return done;
    }
    // The download events came with ICoreWebView2_4 (release 1.0.902.49): without them the
    // window works and the engine keeps its own handling of downloads, said once.
    if (const auto webview4 = webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        auto on_download = make_handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [this, target](ICoreWebView2*,
                           ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                if (const auto live = target.lock(); live && args != nullptr) {
                    download_starting(*live, args);
                }
                return S_OK;
            });
        if (auto done = step("watching downloads",
                             webview4->add_DownloadStarting(on_download.get(), &token));
            !done.has_value()) {
            return done;
        }
    } else if (state.on_download) {
        diagnostic("ventana " + state.label +
                   ": el motor web no ofrece ICoreWebView2_4 (version 1.0.902.49 o posterior); sus "
                   "descargas quedan a cargo del motor web");
    }

    // The transport first, then the page API that uses it, then the components' scripts. An add
    // completes later; the page loads only once every one is in place.
    std::vector<std::string_view> scripts{page::kWebview2IpcScript};
    if (context().config.global_api) scripts.push_back(page::kApiScript);
    for (const auto& script : router().page_scripts()) scripts.push_back(script);
    auto left = std::make_shared<std::size_t>(scripts.size());
    for (const auto& script : scripts) {
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, target, left, webview](HRESULT result, LPCWSTR) -> HRESULT {
                const auto live = target.lock();
                // Closed, or failed by an add before.
                if (!live || live->window == nullptr || *left == 0) return S_OK;
                if (FAILED(result)) {
                    *left = 0;
                    window_failed(live,
                                  "adding the page scripts failed (" + hresult_text(result) + ")");
                    return S_OK;
                }
                if (--*left > 0) return S_OK;
                if (auto ready = webview_ready(*live, webview); !ready.has_value()) {
                    window_failed(live, ready.error().message);
                }
                return S_OK;
            });
        if (auto done = step("adding the page scripts",
                             webview->AddScriptToExecuteOnDocumentCreated(
                                 top_document_only(script).c_str(), added.get()));
            !done.has_value()) {
            *left = 0;
            return done;
        }
    }
    if (scripts.empty()) return webview_ready(state, webview);
    return ok();
}

void Backend::runtime_too_old(WindowState& state, std::string why) {
    // As when none is installed: the dialog, whose modal loop must not run inside the engine's
    // event, then the failed window.
    dispatch([this, target = state.weak_as<WindowState>(), why = std::move(why)] {
        show_missing_runtime_dialog();
        if (const auto live = target.lock()) window_failed(live, why);
    });
}

Result<void> Backend::webview_ready(WindowState& state, const ComPtr<ICoreWebView2>& webview) {
    state.webview = webview;
    static_cast<WebviewHandle&>(*state.handle).attach(webview);
    RECT client{};
    GetClientRect(state.window, &client);
    state.bounds = client;
    if (auto done = step("sizing the web view", state.controller->put_Bounds(client));
        !done.has_value()) {
        return done;
    }
    if (auto done = step("loading the page", webview->Navigate(to_wide(state.spec.url).c_str()));
        !done.has_value()) {
        return done;
    }
    if (state.on_created) std::exchange(state.on_created, nullptr)(ok());
    return ok();
}

void Backend::window_failed(const std::shared_ptr<WindowState>& state, const std::string& why) {
    const auto keep = state;  // the registry may hold the last other reference
    if (keep->controller) {
        (void)keep->controller->Close();  // Closing is all that is left to do with it.
        keep->controller.reset();
    }
    keep->webview.reset();
    // Detached first, so that its destruction is not taken for the user closing the last window:
    // the application goes on without it.
    if (HWND window = std::exchange(keep->window, nullptr); window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    window_gone(*keep, false);
    if (keep->on_created) std::exchange(keep->on_created, nullptr)(make_error(why));
}

LRESULT Backend::window_message(HWND window, WindowState& state, UINT message, WPARAM wparam,
                                LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            if (state.controller) {
                RECT client{};
                GetClientRect(window, &client);
                state.bounds = client;
                (void)state.controller->put_Bounds(client);  // Takes effect or keeps the old size.
            }
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (state.controller) (void)state.controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (state.controller) {
                (void)state.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (state.spec.min_inner_size.has_value()) {
                const UINT dpi = dpi_of_window(window);
                const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
                const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
                const SIZE frame = frame_for_client(
                    scale_to_dpi(state.spec.min_inner_size->width, dpi),
                    scale_to_dpi(state.spec.min_inner_size->height, dpi), style, ex_style, dpi);
                auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
                limits->ptMinTrackSize = POINT{frame.cx, frame.cy};
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // The system proposes the same logical size at the new scale.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            window_destroyed(state);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Backend::window_destroyed(WindowState& state) {
    const auto keep = state.shared_from_this();
    // Nothing of the window may reach the state once it is gone.
    if (state.window != nullptr) SetWindowLongPtrW(state.window, GWLP_USERDATA, 0);
    state.window = nullptr;
    if (state.controller) {
        (void)state.controller->Close();  // The window is going; nothing else to do with it.
        state.controller.reset();
    }
    state.webview.reset();
    if (state.on_created) {
        std::exchange(state.on_created,
                      nullptr)(make_error("the window was closed before its web view was ready"));
    }
    window_gone(state, true);
}

void Backend::offer_as_download_later(WindowState& state, std::string uri) {
    if (!state.on_download) return;
    // The hook may hand the address to the system's opener, which can run a message loop of its
    // own: not inside the engine's event. Whatever it answers, the view has nothing to show.
    dispatch([this, target = state.weak_as<WindowState>(), uri = std::move(uri)] {
        if (const auto live = target.lock()) (void)offer_address(*live, uri);
    });
}

void Backend::navigation_starting(WindowState& state,
                                  ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put()))) return;
    const std::string address = uri.utf8();
    // A mail or phone address is nothing the view can show. It goes no further, not even to a
    // page-load event, and the download hook hears of it as a request, as on the other backends.
    if (detail::is_mail_or_phone(address)) {
        (void)args->put_Cancel(TRUE);  // Always taken while the event is open.
        UINT64 id = 0;
        if (SUCCEEDED(args->get_NavigationId(&id))) state.refused_navigation = id;
        offer_as_download_later(state, address);
        return;
    }
    // A redirect goes on with the same load, which has started already.
    BOOL redirected = FALSE;
    if (SUCCEEDED(args->get_IsRedirected(&redirected)) && redirected != FALSE) return;
    if (state.on_page_load) {
        state.on_page_load(state.webview_handle(),
                           PageLoadEvent{PageLoadEvent::Kind::Started, address});
    }
}

void Backend::navigation_completed(WindowState& state,
                                   ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (state.refused_navigation.has_value() && args != nullptr &&
        SUCCEEDED(args->get_NavigationId(&id)) && id == *state.refused_navigation) {
        state.refused_navigation.reset();
        return;
    }
    if (!state.webview || !state.on_page_load) return;
    CoTaskString source;
    if (FAILED(state.webview->get_Source(source.put()))) return;
    state.on_page_load(state.webview_handle(),
                       PageLoadEvent{PageLoadEvent::Kind::Finished, source.utf8()});
}

void Backend::new_window_requested(WindowState& state,
                                   ICoreWebView2NewWindowRequestedEventArgs* args) {
    // The shell makes no windows on a page's request; links that ask for one go to the system's
    // opener through the opener component's page script instead.
    (void)args->put_Handled(TRUE);
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put()))) return;
    const std::string address = uri.utf8();
    if (detail::is_mail_or_phone(address)) offer_as_download_later(state, address);
}

void Backend::message_received(WindowState& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The caller is the document the engine says sent the message, never what the message says.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put())) || source.get() == nullptr) return;
    CoTaskString text;
    // Only the transport's string messages are calls.
    if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.get() == nullptr) return;
    const std::string whole = text.utf8();
    // The engine tells of no commit of a new document, so the transport of each new top-level
    // document says it has started: what the page before it held goes now. (A page that says so
    // itself only drops its own listeners and resources.)
    if (whole == kDocumentStarted) {
        // Only the top-level document's own origin speaks for it: a frame of another origin that
        // says so changes nothing.
        CoTaskString top;
        const auto sender = Url::parse(source.utf8());
        if (state.webview && SUCCEEDED(state.webview->get_Source(top.put()))) {
            const auto shown = Url::parse(top.utf8());
            if (sender.has_value() && shown.has_value() &&
                sender.value().origin() == shown.value().origin()) {
                page_committed(state);
            }
        }
        return;
    }
    // A call (wire.hpp); its reply goes to the web view, and the page client gives it to the
    // document that asked. A document that has gone gets nothing, and neither does the one that
    // followed it (BackendCore::accept_call).
    const auto send = [target = state.weak_as<WindowState>()](const std::string& reply) {
        const auto live = target.lock();
        // A view that is gone has nobody left to answer.
        if (live && live->webview)
            (void)live->webview->PostWebMessageAsJson(to_wide(reply).c_str());
    };
    accept_call(state, source.utf8(), whole, send);
}

void Backend::resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    CoTaskString uri;
    if (FAILED(request->get_Uri(uri.put()))) return;
    const auto url = Url::parse(uri.utf8());
    // The filter names the local origin; anything else is left to the network.
    if (!url.has_value() || url.value().origin() != kLocalOrigin || !m_environment) return;

    const auto asset = context().assets.lookup(url.value().pathname());
    int status = 404;
    const wchar_t* reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain";
    ComPtr<IStream> content;
    if (asset.has_value()) {
        status = 200;
        reason = L"OK";
        headers = L"Content-Type: " + to_wide(asset->mime_type);
        // The stream keeps a copy of its own.
        content =
            ComPtr<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                              static_cast<UINT>(asset->bytes.size())));
    } else {
        content = ComPtr<IStream>(SHCreateMemStream(nullptr, 0));
    }
    // Without memory for the stream the engine answers the request with its own error.
    if (!content) return;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (FAILED(m_environment->CreateWebResourceResponse(content.get(), status, reason,
                                                        headers.c_str(), response.put())) ||
        !response) {
        return;
    }
    (void)args->put_Response(response.get());  // Refused only for a request already answered.
}

void Backend::download_starting(WindowState& state, ICoreWebView2DownloadStartingEventArgs* args) {
    if (!state.on_download) return;  // the engine's own handling
    // The hook may hand the address to the system's opener, which can run a message loop of its
    // own: the decision is taken after the engine's event, which waits for it.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (SUCCEEDED(args->GetDeferral(deferral.put())) && deferral) {
        dispatch([this, target = state.weak_as<WindowState>(),
                  held = ComPtr<ICoreWebView2DownloadStartingEventArgs>::retain(args), deferral] {
            if (const auto live = target.lock()) decide_download(*live, held.get());
            (void)deferral->Complete();  // The engine goes on with what was decided.
        });
        return;
    }
    decide_download(state, args);
}

void Backend::decide_download(WindowState& state, ICoreWebView2DownloadStartingEventArgs* args) {
    if (!state.on_download) return;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
    CoTaskString uri;
    if (FAILED(operation->get_Uri(uri.put()))) return;
    const std::string url = uri.utf8();

    // The engine suggests a whole path of its own; its name is what the shell's rule takes.
    std::string name;
    CoTaskString suggested;
    if (SUCCEEDED(args->get_ResultFilePath(suggested.put()))) {
        name = suggested.utf8();
        if (const auto slash = name.find_last_of("\\/"); slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
    }
    const auto verdict = request_download(state, url, name);
    const bool allowed = verdict.allowed;
    const std::string& destination = verdict.destination;
    if (!allowed) {
        (void)args->put_Cancel(TRUE);  // Always taken while the event or its deferral is open.
        return;
    }
    if (!destination.empty()) {
        const std::wstring path = to_wide(destination);
        // The hook may name a folder that is not there yet. A failure here fails the download,
        // which the hook hears of.
        if (const auto slash = path.find_last_of(L"\\/");
            slash != std::wstring::npos && slash > 0) {
            (void)SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
        }
        (void)args->put_ResultFilePath(path.c_str());  // Refused: the engine's own choice stands.
    }
    // The engine's own download indicator stays: the shell shows no progress of its own, and
    // without it the user would see nothing while a large file downloads, nor where it went.
    // Said explicitly rather than left to the default.
    (void)args->put_Handled(FALSE);  // Always taken while the event or its deferral is open.

    // The end of the download, once: completed, or interrupted (cancelled, failed).
    auto ended = std::make_shared<bool>(false);
    auto on_state = make_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [this, target = state.weak_as<WindowState>(), url, ended](
            ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            if (sender == nullptr || *ended) return S_OK;
            COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            if (FAILED(sender->get_State(&now)) || now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
                return S_OK;
            }
            *ended = true;
            const auto live = target.lock();
            if (!live || !live->on_download) return S_OK;
            std::optional<std::string> path;
            CoTaskString file;
            if (SUCCEEDED(sender->get_ResultFilePath(file.put())) && file.get() != nullptr &&
                *file.get() != L'\0') {
                path = file.utf8();
            }
            const bool completed = now == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            // A failed download leaves no empty file behind under the name it had.
            if (!completed && path.has_value()) release_reserved_file(*path);
            download_finished(*live, url, std::move(path), completed);
            return S_OK;
        });
    EventRegistrationToken token{};
    // Without the watch the download still goes ahead; only its end goes unreported.
    (void)operation->add_StateChanged(on_state.get(), &token);
}

}  // namespace shell::win32

namespace shell {

Result<void> Builder::run(Context context) && {
    // Before the first window: sizes are then physical pixels on every monitor.
    win32::make_process_dpi_aware();
    // The engine wants the loop thread to be a single-threaded apartment.
    if (const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
        return make_error("COM cannot be started on the loop thread (" +
                          win32::hresult_text(result) + ")");
    }
    return std::make_shared<win32::Backend>(std::move(m_registrations), std::move(context))->run();
}

}  // namespace shell
