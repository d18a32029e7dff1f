#include "backend.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "../handover.hpp"
#include "../page_scripts.hpp"
#include "../wire.hpp"
#include "sandbox.hpp"
#include "shell/check.hpp"
#include "shell/diagnostic.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"
#include "shell/url.hpp"

namespace shell::gtk {

namespace {

// The engine's signals call these; nothing may unwind into GLib.
template <auto Handler>
constexpr auto guard = &detail::Guarded<Handler>::call;

struct GFreeDeleter {
    void operator()(gpointer data) const { g_free(data); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

std::string describe(const GError* error) {
    std::string text = error->message;
    text.append(" (os error ").append(std::to_string(error->code)).append(")");
    return text;
}

gboolean run_task(gpointer data) {
    detail::BackendCore::run_guarded(*static_cast<Task*>(data));
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)).reset(); }

std::string host_of(const char* uri) {
    const auto url = Url::parse(uri != nullptr ? uri : "");
    if (!url.has_value()) return {};
    return url.value().hostname();
}

// The reply to one page call. WebKit objects must be released on the loop thread, and the last
// reference may drop anywhere a responder is answered or dropped, so off-thread releases are
// posted to the loop.
class PendingReply {
 public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::weak_ptr<detail::BackendCore> owner)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))),
          m_owner(std::move(owner)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto* reply = m_reply;
        auto* context = m_context;
        auto release = [reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        const auto owner = m_owner.lock();
        if (owner && !owner->on_loop_thread()) {
            owner->dispatch(std::move(release));
        } else {
            release();
        }
    }

    // Loop thread only.
    void send(const std::string& reply) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_context, reply.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

 private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::weak_ptr<detail::BackendCore> m_owner;
};

// What the shell tracks about one download between its events.
struct DownloadTracker {
    std::weak_ptr<WindowState> state;
    std::string url;
    std::string reserved;  // the empty file made for the download, until it holds the download
    bool refused = false;
    bool failed = false;
};

// True for an empty regular file, which is what a reservation is (see reserve_file).
bool is_empty_file(const std::string& path) {
    GStatBuf info;
    return g_lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* tracker = static_cast<DownloadTracker*>(data);
    auto owner = tracker->state.lock();
    if (!owner || !owner->on_download) return FALSE;
    const auto verdict = owner->backend->request_download(*owner, tracker->url,
                                                          suggested != nullptr ? suggested : "");
    const bool allowed = verdict.allowed;
    const std::string& destination = verdict.destination;
    if (!allowed) {
        tracker->refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    if (destination.empty()) {
        // The engine's own choice would be the XDG folder, which may be the home folder itself,
        // under a name it did not make safe. With no safe place the download fails.
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr parent(g_path_get_dirname(destination.c_str()));
    (void)g_mkdir_with_parents(parent.get(), 0700);
    // A reserved file is the download's own: the engine may write over it, and nothing else.
    if (is_empty_file(destination)) {
        tracker->reserved = destination;
        webkit_download_set_allow_overwrite(download, TRUE);
    }
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    auto* tracker = static_cast<DownloadTracker*>(data);
    tracker->failed = true;
    // A failed download leaves no empty file behind under the name it had.
    if (!tracker->reserved.empty()) release_reserved_file(tracker->reserved);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* tracker = static_cast<DownloadTracker*>(data);
    // A download the hook refused is over before it began: no finished event.
    if (tracker->refused) return;
    auto owner = tracker->state.lock();
    if (!owner || !owner->on_download) return;
    std::optional<std::string> path;
    if (const char* destination = webkit_download_get_destination(download);
        destination != nullptr && *destination != '\0') {
        if (g_str_has_prefix(destination, "file:")) {
            GCharPtr file(g_filename_from_uri(destination, nullptr, nullptr));
            if (file) path = file.get();
        } else {
            path = destination;
        }
    }
    owner->backend->download_finished(*owner, tracker->url, std::move(path), !tracker->failed);
}

void delete_tracker(gpointer data) {
    std::unique_ptr<DownloadTracker>(static_cast<DownloadTracker*>(data)).reset();
}

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A connection of its own to the session bus, closed when it goes, so that neither a missing bus
// nor one that goes away touches the rest of the program.
struct SessionBus {
    GObjectPtr<GDBusConnection> connection;
    SessionBus() {
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!address) return;
        connection.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() {
        if (connection) (void)g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }

    GVariantPtr call(const char* name, const char* path, const char* interface, const char* method,
                     GVariant* parameters, const GVariantType* reply) const {
        return GVariantPtr(
            g_dbus_connection_call_sync(connection.get(), name, path, interface, method, parameters,
                                        reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    }
};

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// A file manager is there when a connection owns its name or the bus would start one for it.
bool has_file_manager(const SessionBus& bus) {
    const auto owned =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", kFileManager), G_VARIANT_TYPE("(b)"));
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner != FALSE) return true;
    const auto activatable =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!activatable) return false;
    GVariantPtr names(g_variant_get_child_value(activatable.get(), 0));
    gsize count = 0;
    const gchar** list = g_variant_get_strv(names.get(), &count);
    bool found = false;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(list[i], kFileManager) == 0) found = true;
    }
    g_free(static_cast<gpointer>(list));
    return found;
}

// Asks the desktop's file manager to show `item` selected in its folder; may block while the
// bus starts one. False when there is no session bus, no file manager on it, or no answer.
bool show_in_file_manager(const std::string& item) {
    const SessionBus bus;
    if (!bus.connection || !has_file_manager(bus)) return false;
    GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
    if (!uri) return false;
    const gchar* uris[] = {uri.get(), nullptr};
    // The second argument is the startup notification id, which a background call has none of.
    const auto shown = bus.call(kFileManager, "/org/freedesktop/FileManager1", kFileManager,
                                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr);
    return shown != nullptr;
}

WindowState* state_of(gpointer data) { return static_cast<WindowState*>(data); }

void emit_page_load(WindowState& state, PageLoadEvent::Kind kind) {
    if (!state.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(state.view);
    state.on_page_load(state.webview_handle(), PageLoadEvent{kind, uri != nullptr ? uri : ""});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& state = *state_of(data);
    if (event == WEBKIT_LOAD_STARTED) {
        const char* uri = webkit_web_view_get_uri(view);
        state.provisional_uri = uri != nullptr ? uri : "";
        emit_page_load(state, PageLoadEvent::Kind::Started);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        state.top_address = uri != nullptr ? uri : "";
        state.foreign_frames = false;
        state.clicked.clear();
        state.placed.clear();
        state.judged.clear();
        state.backend->page_committed(state);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        state.provisional_uri.clear();
        emit_page_load(state, PageLoadEvent::Kind::Finished);
    }
}

// The few addresses of one kind a window keeps between two engine events: the engine's events
// for one navigation follow each other closely, so the last few are enough.
void remember(std::vector<std::string>& list, std::string value) {
    constexpr std::size_t kKept = 16;
    if (list.size() >= kKept) list.erase(list.begin());
    list.push_back(std::move(value));
}

bool take(std::vector<std::string>& list, std::string_view value) {
    const auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

std::string header_of(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    return value != nullptr ? value : "";
}

std::string referrer_of(WebKitURIRequest* request) {
    return header_of(webkit_uri_request_get_http_headers(request), "Referer");
}

bool is_attachment(WebKitURIResponse* response) {
    const std::string disposition = ascii_lower(
        header_of(webkit_uri_response_get_http_headers(response), "Content-Disposition"));
    const auto start = disposition.find_first_not_of(" \t");
    return start != std::string::npos && disposition.compare(start, 10, "attachment") == 0 &&
           (disposition.size() == start + 10 ||
            std::string_view(" \t;").find(disposition[start + 10]) != std::string_view::npos);
}

detail::HandOverFacts facts_for(const WindowState& state, std::string_view address,
                                bool user_gesture, std::optional<bool> main_frame,
                                std::string_view referrer) {
    detail::HandOverFacts facts;
    facts.user_gesture = user_gesture;
    facts.top_address = state.top_address;
    facts.foreign_frames = state.foreign_frames;
    facts.main_frame = main_frame;
    facts.referrer = referrer;
    facts.address = address;
    return facts;
}

// A response that becomes a download in a frame, or in the top document when a frame of another
// origin navigated it there, is cancelled unless the user clicked for it.
gboolean decide_response(WindowState& state, WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw != nullptr ? raw : "";
    const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    if (!main_frame && detail::is_foreign_frame(uri, state.top_address))
        state.foreign_frames = true;
    const bool download = !webkit_response_policy_decision_is_mime_type_supported(decision) ||
                          is_attachment(webkit_response_policy_decision_get_response(decision));
    if (!download) return FALSE;
    const bool clicked = take(state.clicked, uri);
    const std::string referrer = referrer_of(request);
    if (detail::judge_hand_over(facts_for(state, uri, clicked, main_frame, referrer)) !=
        detail::HandOverVerdict::Allow) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    remember(state.judged, uri);
    return FALSE;  // the engine's own choice: a download
}

// A navigation to a mail or phone address is something the engine cannot show; it reaches the
// download hook as a request instead of failing in the view. One that a frame of another origin
// started without the user's click reaches nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& state = *state_of(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return decide_response(state, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (raw == nullptr) return FALSE;
    const std::string uri = raw;
    const bool clicked = webkit_navigation_action_is_user_gesture(action) != 0;
    if (!detail::is_mail_or_phone(uri)) {
        // A click's navigation may end in a download; the response decides (redirects keep the
        // click).
        if (clicked) remember(state.clicked, uri);
        return FALSE;
    }
    switch (detail::judge_hand_over(facts_for(state, uri, clicked, std::nullopt, {}))) {
        case detail::HandOverVerdict::Allow:
            webkit_policy_decision_ignore(decision);
            state.backend->hand_over_address(state, uri);
            return TRUE;
        case detail::HandOverVerdict::AskEngine:
            // A new window has no place to tell; a navigation that fails in the top document is
            // the top page's (on_load_failed), one in a frame fails there and reaches nothing.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                webkit_policy_decision_ignore(decision);
            } else {
                remember(state.placed, uri);
                webkit_policy_decision_use(decision);
            }
            return TRUE;
        case detail::HandOverVerdict::Refuse:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The top document's load failed: a mail or phone address left to the engine lands here when the
// top page navigated to it.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer data) {
    auto& state = *state_of(data);
    if (failing_uri == nullptr || !take(state.placed, failing_uri)) return FALSE;
    state.backend->hand_over_address(state, failing_uri);
    return TRUE;  // no error page: the page stays as it was
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags,
                                        gpointer data) {
    auto& state = *state_of(data);
    const std::string host = host_of(failing_uri);
    if (!state.backend->has_extra_roots() ||
        !state.backend->trusted_by_extra_roots(certificate, host)) {
        return FALSE;
    }
    (void)state.backend->allow_certificate(certificate, host);
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

struct ResourceWatch {
    std::weak_ptr<WindowState> state;
};

void delete_resource_watch(gpointer data, GClosure*) {
    std::unique_ptr<ResourceWatch>(static_cast<ResourceWatch*>(data)).reset();
}

// A frame or subresource of a host not yet seen fails with the test root's certificate: once the
// certificate is allowed for its host, the page loads again so that the frame gets its turn.
void on_resource_tls_errors(WebKitWebResource* resource, GTlsCertificate* certificate,
                            GTlsCertificateFlags, gpointer data) {
    auto state = static_cast<ResourceWatch*>(data)->state.lock();
    if (!state || state->view == nullptr) return;
    const char* uri = webkit_web_resource_get_uri(resource);
    const std::string host = host_of(uri);
    if (!state->backend->trusted_by_extra_roots(certificate, host)) return;
    if (!state->backend->allow_certificate(certificate, host)) return;
    // The top-level load is retried by its own handler; reload only for what it does not cover.
    if (uri != nullptr && state->provisional_uri == uri) return;
    webkit_web_view_reload(state->view);
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                              gpointer data) {
    auto watch =
        std::make_unique<ResourceWatch>(ResourceWatch{state_of(data)->weak_as<WindowState>()});
    // The closure owns the watch and deletes it when the resource goes.
    g_signal_connect_data(resource, "failed-with-tls-errors",
                          G_CALLBACK(guard<on_resource_tls_errors>), watch.release(),
                          delete_resource_watch, GConnectFlags{});
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& state = *state_of(data);
    state.backend->handle_message(state, message, reply);
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& state = *state_of(data);
    state.backend->window_destroyed(state);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    static_cast<Backend*>(data)->handle_download(download);
}

void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Backend*>(data)->serve_asset(request);
}

std::vector<GObjectPtr<GTlsCertificate>> read_roots(std::string_view pem) {
    std::vector<GObjectPtr<GTlsCertificate>> roots;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::size_t at = 0;
    while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
        const auto end = pem.find(kEnd, at);
        if (end == std::string_view::npos) break;
        const std::string block(pem.substr(at, end + kEnd.size() - at));
        GError* raw = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(block.c_str(), -1, &raw);
        GErrorPtr error(raw);
        if (certificate == nullptr) fatal("the test root does not read as PEM", error->message);
        roots.emplace_back(certificate);
        at = end + kEnd.size();
    }
    return roots;
}

// The desktop's default handler for `text`; may block.
Result<void> launch_default(const std::string& text) {
    std::string uri;
    if (g_uri_peek_scheme(text.c_str()) != nullptr) {
        uri = text;
    } else {
        // A file path: GIO opens URIs, so the path becomes a file:// address first.
        GCharPtr absolute(g_canonicalize_filename(text.c_str(), nullptr));
        GError* raw = nullptr;
        GCharPtr converted(g_filename_to_uri(absolute.get(), nullptr, &raw));
        GErrorPtr error(raw);
        if (!converted) return make_error(describe(error.get()));
        uri = converted.get();
    }
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!launched) return make_error(describe(error.get()));
    return ok();
}

}  // namespace

void WebviewHandle::run_script(const std::string& script) {
    if (m_view == nullptr) return;
    // Fire and forget: the result and any exception of the script are not looked at.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

Backend::Backend(Registrations registrations, Context context)
    : detail::BackendCore(std::move(registrations), std::move(context)),
      m_extra_roots(read_roots(this->context().extra_roots_pem)) {}

Result<void> Backend::start_engine() {
    const std::string& identifier = context().config.identifier;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    m_web_context = webkit_web_context_new_with_website_data_manager(data.get());
    // A bubblewrap launch costs some tens of milliseconds: it runs while the rest starts.
    m_sandbox_trial = std::async(std::launch::async, [] {
        std::string why;
        const bool works = sandbox_works(SandboxTrial{}, why);
        return std::make_pair(works, why);
    });
    GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // The embedded front-end files, at app://localhost/. A secure scheme, so that the start page
    // is a secure context like the https pages.
    webkit_web_context_register_uri_scheme(m_web_context, "app", guard<on_uri_scheme_request>, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(m_web_context), "app");
    g_signal_connect(m_web_context, "download-started", G_CALLBACK(guard<on_download_started>),
                     this);

    if (context().window_icon.has_value() && context().window_icon->width > 0) {
        const auto& icon = *context().window_icon;
        TOLVEX_CHECK(icon.pixels.size() == static_cast<std::size_t>(icon.width) *
                                               static_cast<std::size_t>(icon.height) * 4,
                     "the window icon's pixels do not fill its size");
        // The context owns the pixels until the process ends, so the image may borrow them.
        GObjectPtr<GdkPixbuf> pixbuf(
            gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_default_icon(pixbuf.get());
    }
    return ok();
}

void Backend::dispatch(Task task) {
    auto boxed = std::make_unique<Task>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, boxed.release(), guard<delete_task>);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void Backend::system_open(std::string target, OpenDone done) {
    spawn([target = std::move(target), done = std::move(done)] { done(launch_default(target)); });
}

void Backend::reveal_item(const App& app, std::string item, RevealDone done) {
    if (auto local = check_local_path(item); !local.has_value()) {
        if (done) done(Result<void>(make_error("Not shown: " + local.error().message)));
        return;
    }
    // The bus may have to start a file manager: not on the loop thread.
    spawn([app, item = std::move(item), done = std::move(done)]() mutable {
        if (show_in_file_manager(item)) {
            if (done) done(ok());
            return;
        }
        opener::open_folder_of(app, item, std::move(done));
    });
}

void Backend::settle_sandbox() {
    if (!m_sandbox_trial.valid()) return;
    const auto [works, why] = m_sandbox_trial.get();
    if (works) {
        webkit_web_context_set_sandbox_enabled(m_web_context, TRUE);
        return;
    }
    diagnostic("el contenido web se ejecuta sin el aislamiento del motor: " + why);
}

std::shared_ptr<detail::WindowBase> Backend::new_window(const std::string& label) {
    return detail::make_window_state<WindowState, WebviewHandle>(this, label);
}

Result<void> Backend::open_window(detail::WindowBase& base, WindowSpec spec, Ready ready) {
    auto* state = static_cast<WindowState*>(&base);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    if (spec.inner_size.has_value()) {
        gtk_window_set_default_size(GTK_WINDOW(window), spec.inner_size->width,
                                    spec.inner_size->height);
    }
    if (spec.min_inner_size.has_value()) {
        GdkGeometry hints{};
        hints.min_width = spec.min_inner_size->width;
        hints.min_height = spec.min_inner_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    // The channel's transport lives in a script world of its own, and both it and the API object
    // go to the top-level document only: a frame, of whatever origin, cannot post calls.
    state->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        state->content, page::kIpcHandler, page::kIpcWorld);
    const std::string signal =
        std::string("script-message-with-reply-received::") + page::kIpcHandler;
    g_signal_connect(state->content, signal.c_str(), G_CALLBACK(guard<on_script_message>), state);
    const auto add_script = [&](std::string_view source, const char* world) {
        const std::string text(source);
        WebKitUserScript* script =
            world == nullptr
                ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr)
                : webkit_user_script_new_for_world(
                      text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
        webkit_user_content_manager_add_script(state->content, script);
        webkit_user_script_unref(script);
    };
    add_script(page::kIpcScript, page::kIpcWorld);
    if (context().config.global_api) add_script(page::kApiScript, nullptr);
    for (const auto& script : router().page_scripts()) add_script(script, nullptr);

    settle_sandbox();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                              "user-content-manager", state->content, nullptr));
    state->view = view;
    static_cast<WebviewHandle&>(*state->handle).attach(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (spec.user_agent.has_value()) {
        webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(guard<on_load_changed>), state);
    g_signal_connect(view, "decide-policy", G_CALLBACK(guard<on_decide_policy>), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(guard<on_load_failed>), state);
    if (has_extra_roots()) {
        g_signal_connect(view, "load-failed-with-tls-errors",
                         G_CALLBACK(guard<on_load_failed_with_tls_errors>), state);
        g_signal_connect(view, "resource-load-started", G_CALLBACK(guard<on_resource_load_started>),
                         state);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(guard<on_window_destroy>), state);

    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, spec.url.c_str());
    ready(ok());
    return ok();
}

void Backend::window_destroyed(WindowState& state) {
    // Nothing of the engine may call into the state once it is gone.
    g_signal_handlers_disconnect_by_data(state.view, &state);
    g_signal_handlers_disconnect_by_data(state.content, &state);
    g_object_unref(state.content);
    state.view = nullptr;
    state.content = nullptr;
    state.window = nullptr;
    window_gone(state, true);  // may end the state's life
}

void Backend::run_loop() { gtk_main(); }

void Backend::quit_loop() { gtk_main_quit(); }

WindowState* Backend::find_state(WebKitWebView* view) {
    return static_cast<WindowState*>(find_window_where([view](const detail::WindowBase& window) {
        return static_cast<const WindowState&>(window).view == view;
    }));
}

void Backend::hand_over_address(WindowState& state, const std::string& uri) {
    if (state.view == nullptr || !offer_address(state, uri)) return;
    remember(state.own_loads, uri);
    webkit_web_view_download_uri(state.view, uri.c_str());
}

void Backend::deliver_event(detail::WindowBase& base, const std::string& event) {
    auto& state = static_cast<WindowState&>(base);
    // Events go to a page through the channel's script world, whose transport hands them to the
    // page client as they came (wire.hpp). A page that forges one reaches only its own handlers.
    // The text goes as an argument, not inside a script: it is not encoded again.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "m", g_variant_new_string(event.c_str()));
    webkit_web_view_call_async_javascript_function(
        state.view, "__shellDeliver(m)", -1, g_variant_builder_end(&arguments), page::kIpcWorld,
        nullptr, nullptr, nullptr, nullptr);
}

void Backend::handle_message(WindowState& state, JSCValue* message,
                             WebKitScriptMessageReply* reply) {
    auto pending =
        std::make_shared<PendingReply>(reply, jsc_value_get_context(message), weak_from_this());
    const auto send = [pending](const std::string& envelope) { pending->send(envelope); };
    // The address and the calls from the channel's transport (wire.hpp). The address comes from
    // the channel's own script world, which page scripts cannot touch: it is the engine's record
    // of the calling document, even while a new top-level load is already under way. Only the
    // top-level document has that world's script.
    const GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    const auto post = text ? wire::split_post(text.get()) : std::nullopt;
    if (!post.has_value()) {
        send(wire::refusal("null", wire::kMalformed));
        return;
    }
    // A reply too late for the post's answer reaches the page as events do; the core has already
    // dropped it if another document has replaced the caller.
    const auto later = [this, owner = weak_from_this(),
                        window = state.weak_as<WindowState>()](const std::string& envelope) {
        const auto live = owner.lock();
        const auto shown = window.lock();
        if (live && shown && shown->view != nullptr) deliver_event(*shown, envelope);
    };
    wire::take_posted_calls(
        post->calls,
        [this, &state, address = post->address](std::string_view call, wire::Answer answer) {
            accept_call(state, address, call, std::move(answer));
        },
        send, later);
}

void Backend::handle_download(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowState* state = view != nullptr ? find_state(view) : nullptr;
    if (state == nullptr) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string address = uri != nullptr ? uri : "";
    // A download with no response judged before began from a navigation (a link with the
    // download attribute), in whatever frame: the same rule, told without the frame.
    if (!take(state->own_loads, address) && !take(state->judged, address)) {
        const bool clicked = take(state->clicked, address);
        if (detail::judge_hand_over(
                facts_for(*state, address, clicked, std::nullopt, referrer_of(request))) !=
            detail::HandOverVerdict::Allow) {
            webkit_download_cancel(download);
            return;
        }
    }
    auto tracker = std::make_unique<DownloadTracker>();
    tracker->state = state->weak_as<WindowState>();
    tracker->url = address;
    auto* raw = tracker.get();
    g_object_set_data_full(G_OBJECT(download), "shell-download", tracker.release(), delete_tracker);

    g_signal_connect(download, "decide-destination", G_CALLBACK(guard<on_decide_destination>), raw);
    g_signal_connect(download, "failed", G_CALLBACK(guard<on_download_failed>), raw);
    g_signal_connect(download, "finished", G_CALLBACK(guard<on_download_finished>), raw);
}

void Backend::serve_asset(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto url = Url::parse(uri != nullptr ? uri : "");
    std::optional<Asset> asset;
    if (url.has_value() && url.value().hostname() == "localhost") {
        asset = context().assets.lookup(url.value().pathname());
    }
    if (!asset.has_value()) {
        GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(empty.get(), 0));
        webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }
    const auto size = static_cast<gint64>(asset->bytes.size());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool Backend::trusted_by_extra_roots(GTlsCertificate* certificate, const std::string& host) const {
    if (certificate == nullptr || host.empty()) return false;
    GObjectPtr<GSocketConnectable> identity(g_network_address_new(host.c_str(), 0));
    for (const auto& root : m_extra_roots) {
        if (g_tls_certificate_verify(certificate, identity.get(), root.get()) == 0) return true;
    }
    return false;
}

bool Backend::allow_certificate(GTlsCertificate* certificate, const std::string& host) {
    webkit_web_context_allow_tls_certificate_for_host(m_web_context, certificate, host.c_str());
    return m_allowed_hosts.insert(host).second;
}

}  // namespace shell::gtk

namespace shell {

Result<void> Builder::run(Context context) && {
    // GTK sees no command line: the program takes no options, and `--display` or `--help`
    // given to it must change nothing.
    g_set_prgname(program_name(context).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    if (context.config.product_name.has_value()) {
        g_set_application_name(context.config.product_name->c_str());
    }
    return std::make_shared<gtk::Backend>(std::move(m_registrations), std::move(context))->run();
}

std::optional<std::string> downloads_dir() {
    const char* home = g_get_home_dir();
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // The XDG user folders name the home folder itself for a folder that is not set up; files
    // from the web never go loose there, beside the user's own configuration.
    bool usable = folder != nullptr && *folder == '/';
    if (usable && home != nullptr) {
        gtk::GCharPtr a(g_canonicalize_filename(folder, nullptr));
        gtk::GCharPtr b(g_canonicalize_filename(home, nullptr));
        GStatBuf first;
        GStatBuf second;
        const bool same_file = g_stat(a.get(), &first) == 0 && g_stat(b.get(), &second) == 0 &&
                               first.st_dev == second.st_dev && first.st_ino == second.st_ino;
        usable = std::strcmp(a.get(), b.get()) != 0 && !same_file;
    }
    if (usable) return std::string(folder);
    if (home == nullptr || *home != '/') return std::nullopt;
    gtk::GCharPtr fallback(g_build_filename(home, "Downloads", nullptr));
    if (g_mkdir_with_parents(fallback.get(), 0700) != 0) return std::nullopt;
    return std::string(fallback.get());
}

}  // namespace shell
