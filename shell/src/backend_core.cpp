/*
 * Implements the engine-independent half of every backend, plus the window and webview modules
 * that route calls to the backend's engine hooks. `run` calls `start`, which builds access
 * control, the event bus, the resource table and the router, then hands off to the engine. It then
 * queues the set-up hook, runs the loop and ends the process with `_Exit`. Windows live in a
 * label-keyed registry touched only on the loop thread. Each committed page gets a fresh document
 * number, which is also copied under a mutex for other threads. Replies and events capture that
 * number and hop to the loop thread, where `showing` drops them once the page has changed.
 */
#include "backend_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "shell/check.hpp"
#include "shell/diagnostic.hpp"
#include "shell/paths.hpp"
#include "shell/url.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace shell::detail {

namespace {

using Json = nlohmann::ordered_json;

// The window a window.* or webview.* call is about: its `label` argument, or the caller's own.
// Answers the call and gives nothing when the argument is malformed or names no open window.
WindowBase* target(BackendCore& core, Invoke& call, std::string_view kind) {
    bool failed = false;
    const auto label = modules::optional_string_argument(call, "label", failed);
    if (failed) return nullptr;
    // Without a `label` argument the caller's own window is meant: a page in "main" calling with
    // no label targets "main".
    const std::string& wanted = label.has_value() ? *label : call.context.window_label;
    WindowBase* window = core.find_window(wanted);
    // A window still in the registry whose native window is gone counts as missing, e.g. "window
    // settings not found".
    if (window == nullptr || !window->is_open()) {
        std::string text(kind);
        text.append(" ").append(wanted).append(" not found");
        std::move(call.responder).reject(text);
        return nullptr;
    }
    return window;
}

}  // namespace

// The window and web-view modules: what is the same on every engine is here, the reads are the
// backend's (BackendCore's engine hooks). They borrow the core, which owns the router that holds
// them.
class WindowComponent final : public Component {
 public:
    using Read = std::function<std::optional<Json>(std::string_view, WindowBase&)>;
    using Display = std::function<void(std::string_view, Invoke&)>;

    WindowComponent(BackendCore& core, Read read, Display display)
        : m_core(core), m_read(std::move(read)), m_display(std::move(display)) {}

    std::string_view module() const override { return "window"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        // Lists open windows only, in the registry's sorted label order.
        if (operation == "getAll") {
            std::move(call.responder).resolve(Json(m_core.window_labels()));
            return;
        }
        // These concern no single window, so they skip the label lookup; `m_display` answers the
        // call itself.
        if (operation == "availableMonitors" || operation == "primaryMonitor" ||
            operation == "monitorFromPoint" || operation == "cursorPosition") {
            m_display(operation, call);
            return;
        }
        WindowBase* window = target(m_core, call, "window");
        if (window == nullptr) return;
        // A read that gives nothing means the engine lacks the operation, answered as unsupported
        // for the command.
        auto answer = m_read(operation, *window);
        if (answer.has_value()) {
            std::move(call.responder).resolve(*answer);
        } else {
            std::move(call.responder).reject(not_supported_error(call.command));
        }
    }

 private:
    BackendCore& m_core;
    Read m_read;
    Display m_display;
};

class WebviewComponent final : public Component {
 public:
    using Call = std::function<void(std::string_view, WindowBase&, Invoke&)>;

    WebviewComponent(BackendCore& core, Call call) : m_core(core), m_call(std::move(call)) {}

    std::string_view module() const override { return "webview"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        if (operation == "getAll") {
            Json all = Json::array();
            // Each window holds one web view, under the window's label.
            for (const auto& label : m_core.window_labels()) {
                all.push_back(Json{{"label", label}, {"windowLabel", label}});
            }
            std::move(call.responder).resolve(all);
            return;
        }
        WindowBase* window = target(m_core, call, "webview");
        if (window == nullptr) return;
        // A window can be open without a view; that is reported in webview terms.
        if (!window->has_webview()) {
            std::move(call.responder).reject("webview " + window->label + " not found");
            return;
        }
        // `m_call` answers the call itself.
        m_call(operation, *window, call);
    }

 private:
    BackendCore& m_core;
    Call m_call;
};

Result<void> WebviewHandle::eval(std::string script) {
    // A closed view fails at once instead of queueing a script that would be dropped.
    if (!m_alive.load()) return make_error("the web view is closed");
    const auto core = m_core.lock();
    if (!core) return make_error("the application has ended");
    if (core->on_loop_thread()) {
        run_script(script);
        return ok();
    }
    // The captured `shared_from_this` keeps the handle alive until the task runs. `m_alive` is
    // checked again because `detach` may run between queueing and running. In that case the script
    // is dropped although `eval` already returned ok.
    core->dispatch([self = shared_from_this(), script = std::move(script)] {
        if (self->m_alive.load()) self->run_script(script);
    });
    return ok();
}

void WebviewHandle::detach() {
    // Clearing the flag before releasing the view makes queued scripts see the view as gone first.
    m_alive.store(false);
    release_view();
}

// The constructing thread becomes the loop thread, so the core must be built on the thread that
// will run the loop.
BackendCore::BackendCore(Registrations registrations, Context context)
    : m_context(std::move(context)),
      m_registrations_pending(std::move(registrations)),
      m_loop_thread(std::this_thread::get_id()) {
    set_program_name(program_name(m_context));
}

BackendCore::~BackendCore() = default;

void BackendCore::expect_loop_thread(std::string_view what) const {
    if (!on_loop_thread()) fatal(what, "called off the loop thread");
}

void BackendCore::run_guarded(Task& task) noexcept {
    guarded([&task] { task(); });
}

Result<void> BackendCore::start() {
    auto access = acl::AccessControl::create(m_context.grants);
    if (!access.has_value())
        return make_error("the grant table is unusable: " + access.error().message);
    // An event belongs to the document shown when it is emitted: a successor never gets it.
    m_events = std::make_shared<modules::EventBus>(
        [owner = weak_from_this()](const std::string& label, std::string detail) {
            const auto core = owner.lock();
            if (!core) return;
            const std::uint64_t document = core->document_of(label);
            core->dispatch([owner, label, document, detail = std::move(detail)] {
                const auto live = owner.lock();
                WindowBase* window = live ? live->showing(label, document) : nullptr;
                if (window != nullptr) live->deliver_event(*window, detail);
            });
        });
    m_resources = std::make_shared<modules::ResourceTable>();
    // The shell's own modules come first, so an application component cannot stand in for one.
    auto core = core_components();
    m_registrations_pending.components.insert(m_registrations_pending.components.begin(),
                                              core.begin(), core.end());
    // The pending registrations are moved into the router; after this `registrations()` reads the
    // router's copy.
    m_router = std::make_unique<Router>(std::move(m_registrations_pending),
                                        std::move(access).value(), m_context.operations);
    if (m_context.config.identifier.empty()) return make_error("the application has no identifier");
    return start_engine();
}

Result<void> BackendCore::run() {
    if (auto started = start(); !started.has_value()) return started.error();
    // The set-up hook runs once the loop is running.
    dispatch([self = shared_from_this()] {
        const SetupHook& setup = self->registrations().setup;
        if (!setup) return;
        App app = self->app();
        if (auto done = setup(app); !done.has_value()) {
            fatal("the set-up hook failed", done.error().message);
        }
    });
    // Returns when `quit_loop` is called, which `window_gone` does after the last window.
    run_loop();

    // The last window has closed. The engine keeps its data in its own processes, which see ours
    // end; nothing of this process needs unwinding.
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check that the address sanitizer runs at exit: run it here.
    __lsan_do_leak_check();
#endif
    // `_Exit` runs no destructors or atexit handlers and does not flush stdio, hence the explicit
    // flushes before it.
    std::_Exit(0);
}

void BackendCore::spawn(Task task) { m_runtime.spawn(std::move(task)); }

Result<Window> BackendCore::create_window(WindowSpec spec) {
    // On the loop thread no answer callback is passed; the result is returned directly.
    if (on_loop_thread()) return create_window_here(std::move(spec), nullptr);
    auto answer = std::make_shared<std::promise<Result<Window>>>();
    auto future = answer->get_future();
    // Off the loop thread the caller blocks on the future until the loop thread sets the promise.
    dispatch([this, spec = std::move(spec), answer]() mutable {
        auto made = create_window_here(std::move(spec), [answer](Result<Window> window) {
            answer->set_value(std::move(window));
        });
        // Failures found before `open_window` succeeds, such as a duplicate label or a bad URL,
        // are answered here.
        if (!made.has_value()) answer->set_value(made.error());
    });
    return future.get();
}

Result<Window> BackendCore::create_window_here(WindowSpec spec, Answer answer) {
    expect_loop_thread("creating a window");
    // A label stays taken until `window_gone` erases it from the registry.
    if (m_windows.contains(spec.label)) {
        return make_error("a window with the label `" + spec.label + "` already exists");
    }
    if (!Url::parse(spec.url).has_value()) return make_error("not an absolute URL: " + spec.url);

    auto window = new_window(spec.label);
    window->label = spec.label;
    window->on_page_load = std::move(spec.on_page_load);
    window->on_download = std::move(spec.on_download);
    Window made(window->label, window->webview_handle());
    // Registered and given a document number before the engine opens it, so engine callbacks and
    // `window_gone` during opening find it.
    m_windows.emplace(window->label, window);
    page_committed(*window);
    auto opened = open_window(*window, std::move(spec),
                              [answer = std::move(answer), made](Result<void> done) {
                                  // Empty when called on the loop thread, where the result is
                                  // returned instead.
                                  if (!answer) return;
                                  if (done.has_value()) {
                                      answer(made);
                                  } else {
                                      answer(done.error());
                                  }
                              });
    if (!opened.has_value()) return opened.error();
    return made;
}

WindowBase* BackendCore::find_window(std::string_view label) {
    expect_loop_thread("finding a window");
    const auto found = m_windows.find(label);
    // Windows that are registered but closed are returned too; callers check `is_open`.
    return found != m_windows.end() ? found->second.get() : nullptr;
}

std::vector<std::string> BackendCore::window_labels() const {
    expect_loop_thread("listing the windows");
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) {
        if (window->is_open()) labels.push_back(label);
    }
    return labels;
}

WindowBase* BackendCore::showing(std::string_view label, std::uint64_t document) {
    WindowBase* window = find_window(label);
    // The document number must match: a reply for document 4 is not delivered once document 5 has
    // been committed.
    if (window == nullptr || !window->has_webview() || window->document != document) return nullptr;
    return window;
}

std::uint64_t BackendCore::document_of(const std::string& label) {
    std::lock_guard lock(m_documents_mutex);
    const auto found = m_documents.find(label);
    // Unknown labels give 0. Commits start at 1 because `m_last_document` starts at 0 and is
    // pre-incremented, so 0 never matches a shown page.
    return found != m_documents.end() ? found->second : 0;
}

void BackendCore::page_committed(WindowBase& window) {
    expect_loop_thread("a page commit");
    // The mutex guards only the copy in `m_documents`, which emitters on other threads read. The
    // window's own field is loop-thread state.
    window.document = ++m_last_document;
    {
        std::lock_guard lock(m_documents_mutex);
        m_documents[window.label] = window.document;
    }
    // The event bus and resource table are told to drop what they hold for this label, tying both
    // to one document.
    m_events->drop(window.label);
    m_resources->drop(window.label);
}

void BackendCore::window_gone(WindowBase& window, bool last_quits) {
    expect_loop_thread("closing a window");
    // The shared pointer keeps the window alive past the erase below while this method still uses
    // it.
    const auto keep = window.shared_from_this();  // the map may hold the last other reference
    window.handle->detach();
    // The new document number makes pending replies and events for the old page go nowhere.
    page_committed(window);  // nothing is shown any more: what the page held goes
    if (const auto found = m_windows.find(window.label);
        found != m_windows.end() && found->second == keep) {
        m_windows.erase(found);
    }
    if (last_quits && m_windows.empty()) quit_loop();
}

void BackendCore::accept_call(WindowBase& window, std::string_view address, std::string_view body,
                              std::function<void(const std::string& reply)> send) {
    expect_loop_thread("a command call");
    CallContext context;
    context.window_label = window.label;
    context.webview_label = window.label;
    context.origin = window.callers.resolve(address);
    // The reply may come from any thread; it goes out on the loop thread, to the document that
    // asked, and to nothing once another has replaced it.
    auto deliver = [owner = weak_from_this(), label = window.label, document = window.document,
                    send = std::move(send)](const std::string& reply) {
        const auto live = owner.lock();
        if (live && live->showing(label, document) != nullptr) send(reply);
    };
    m_router->accept(
        app(), body, std::move(context),
        [owner = weak_from_this(), deliver = std::move(deliver)](std::string reply) {
            const auto core = owner.lock();
            if (!core) return;
            if (core->on_loop_thread()) {
                deliver(reply);
            } else {
                core->dispatch([deliver, reply = std::move(reply)] { deliver(reply); });
            }
        });
}

DownloadVerdict BackendCore::request_download(WindowBase& window, const std::string& url,
                                              std::string_view suggested) {
    expect_loop_thread("a download request");
    // With no hook the engine's own choice stands: allowed, with no destination of ours.
    if (!window.on_download) return DownloadVerdict{};
    const std::string proposed = propose_destination(downloads_dir(), url, suggested);
    DownloadEvent event = DownloadRequested{url, proposed};
    // The hook may rewrite the destination in the event, and its return allows or refuses the
    // download.
    const bool allowed = window.on_download(window.webview_handle(), event);
    std::string destination = std::move(std::get<DownloadRequested>(event).destination);
    // An unused proposal leaves no empty file behind.
    if (!proposed.empty() && (!allowed || destination != proposed)) {
        release_reserved_file(proposed);
    }
    if (!allowed) return DownloadVerdict{false, {}};
    return DownloadVerdict{true, std::move(destination)};
}

bool BackendCore::offer_address(WindowBase& window, const std::string& url) {
    expect_loop_thread("a download request");
    // Without a hook the address is not opened.
    if (!window.on_download) return false;
    // The empty destination marks this as an address offer rather than a file download.
    DownloadEvent event = DownloadRequested{url, std::string()};
    return window.on_download(window.webview_handle(), event);
}

void BackendCore::download_finished(WindowBase& window, const std::string& url,
                                    std::optional<std::string> path, bool success) {
    expect_loop_thread("a finished download");
    if (!window.on_download) return;
    DownloadEvent event = DownloadFinished{url, std::move(path), success};
    (void)window.on_download(window.webview_handle(), event);  // The answer is ignored.
}

std::vector<std::shared_ptr<Component>> BackendCore::core_components() {
    // The bus and resource table already exist here, because `start` creates them before calling
    // this.
    auto platform = platform_modules();
    std::vector<std::shared_ptr<Component>> components;
    components.push_back(modules::app_component(modules::app_info(
        m_context.config, m_context.package, std::move(platform.packaging_type), true)));
    components.push_back(modules::event_component(m_events));
    components.push_back(modules::path_component(std::move(platform.directories),
                                                 std::move(platform.current_folder)));
    components.push_back(modules::resources_component(m_resources));
    components.push_back(modules::image_component(m_resources, std::move(platform.decoders)));
    components.push_back(std::make_shared<WindowComponent>(
        *this,
        [this](std::string_view operation, WindowBase& window) {
            return read_window(operation, window);
        },
        [this](std::string_view operation, Invoke& call) { read_display(operation, call); }));
    components.push_back(std::make_shared<WebviewComponent>(
        *this, [this](std::string_view operation, WindowBase& window, Invoke& call) {
            webview_call(operation, window, call);
        }));
    return components;
}

}  // namespace shell::detail
