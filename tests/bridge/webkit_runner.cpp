// Runs the desktop bridge script and the shared in-page cases (harness.js) in WebKitGTK.
//
// For each session it loads the fixture page at an https base address, evaluates the bridge
// script twice the way the main window's page-load hook does (placeholder replaced, result not
// used), runs the cases and prints one line per case and a closing "N passed, N failed" line.
// Any navigation the page attempts after the fixture has loaded is refused and fails the run.
// Needs a display: run it under xvfb-run. `--bridge FILE` runs another script text in place of
// the embedded one, for trying a change without a rebuild.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::bridge_test {
extern const std::string_view kBridgeScript;
extern const std::string_view kHarnessScript;
extern const std::string_view kFixturePage;
}  // namespace tolvex::bridge_test

namespace {

using tolvex::bridge_test::kFixturePage;
using tolvex::bridge_test::kHarnessScript;

constexpr std::string_view kPlaceholder = "__VERSION__";
constexpr std::string_view kFixtureUri = "https://app.example.test/fixture.html";
constexpr guint kTimeoutSeconds = 120;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ValuePtr = std::unique_ptr<JSCValue, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CharsPtr = std::unique_ptr<char, GFree>;

// What a script evaluation gave: a value, or the engine's message when it threw or failed.
struct Evaluation {
    ValuePtr value;
    std::string error;
};

struct Tally {
    int passed = 0;
    int failed = 0;

    void report(bool ok, const std::string& line) {
        std::printf("%s - %s\n", ok ? "ok" : "FAIL", line.c_str());
        std::fflush(stdout);
        (ok ? passed : failed) += 1;
    }
};

// State shared with the signal handlers; they all run on the main thread.
struct Page {
    WebKitWebView* view = nullptr;  // Owned by its window.
    std::string expected_load;      // The one navigation allowed while a fixture load is pending.
    bool loading = false;
    std::string load_error;
    std::vector<std::string> navigations;  // Everything refused after the fixture loaded.
};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Iterates the default main context until `done` holds. The watchdog set in main() ends the
// process if that never happens, so pending callbacks never outlive their stack frames.
template <typename Done>
void spin_until(const Done& done) {
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && page->loading &&
        target == page->expected_load) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    page->navigations.push_back(
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new window " : "") + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
        page->loading = false;
    }
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, const char* uri,
                        GError* error, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (page->loading) {
        page->load_error = std::string(uri != nullptr ? uri : "") + ": " + error->message;
    }
    return FALSE;
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                               gpointer /*data*/) {
    std::fprintf(stderr, "web process terminated (reason %d)\n", static_cast<int>(reason));
    std::exit(EXIT_FAILURE);
}

gboolean on_watchdog(gpointer /*data*/) {
    std::fprintf(stderr, "FAIL - timed out after %u s\n", kTimeoutSeconds);
    std::exit(EXIT_FAILURE);
}

std::string load_fixture(Page& page, const std::string& uri) {
    page.expected_load = uri;
    page.loading = true;
    page.load_error.clear();
    webkit_web_view_load_html(page.view, std::string(kFixturePage).c_str(), uri.c_str());
    spin_until([&page] { return !page.loading || !page.load_error.empty(); });
    page.loading = false;
    return page.load_error;
}

struct Pending {
    bool done = false;
    JSCValue* value = nullptr;
    GError* error = nullptr;
};

Evaluation settle(Pending& pending) {
    spin_until([&pending] { return pending.done; });
    Evaluation result{ValuePtr(pending.value), {}};
    if (pending.error != nullptr) {
        ErrorPtr error(pending.error);
        result.error = error->message;
    }
    return result;
}

// Evaluates `script` as a classic script in the page's main world, as the page-load hook does.
Evaluation evaluate(WebKitWebView* view, std::string_view script, const char* source_uri) {
    Pending pending;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, source_uri, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    return settle(pending);
}

// Runs `body` as an async function whose parameters are `session` and `version`; a returned
// promise is awaited.
Evaluation call(WebKitWebView* view, const char* body, const std::string& session,
                const std::string& version) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "session", g_variant_new_string(session.c_str()));
    g_variant_builder_add(&builder, "{sv}", "version", g_variant_new_string(version.c_str()));
    Pending pending;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, g_variant_builder_end(&builder), nullptr, "runner.js", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    return settle(pending);
}

std::string property_text(JSCValue* object, const char* name) {
    ValuePtr value(jsc_value_object_get_property(object, name));
    CharsPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// Takes the harness summary {passed, failed, lines} into the tally; returns false when the value
// is not such a summary.
bool take_summary(JSCValue* summary, const std::string& prefix, Tally& tally) {
    if (summary == nullptr || !jsc_value_is_object(summary)) {
        return false;
    }
    ValuePtr lines(jsc_value_object_get_property(summary, "lines"));
    if (!jsc_value_is_array(lines.get())) {
        return false;
    }
    ValuePtr length(jsc_value_object_get_property(lines.get(), "length"));
    const int count = jsc_value_to_int32(length.get());
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        ValuePtr line(jsc_value_object_get_property_at_index(lines.get(), static_cast<guint>(i)));
        CharsPtr text(jsc_value_to_string(line.get()));
        const std::string_view view(text ? text.get() : "");
        const bool ok = view.substr(0, 5) == "ok - ";
        passed += ok ? 1 : 0;
        tally.report(ok, prefix + std::string(view.substr(ok ? 5 : 7)));
    }
    // The counts the page reported must agree with the lines it gave.
    return property_text(summary, "passed") == std::to_string(passed) &&
           property_text(summary, "failed") == std::to_string(count - passed);
}

void run_session(Page& page, std::string_view bridge, const std::string& session,
                 const std::string& version, Tally& tally) {
    const std::string prefix = "webkit " + session + ": ";
    page.navigations.clear();
    const std::string uri = std::string(kFixtureUri) + "?session=" + session;
    if (const std::string error = load_fixture(page, uri); !error.empty()) {
        tally.report(false, prefix + "fixture did not load: " + error);
        return;
    }

    auto failed = [&](const char* what, const Evaluation& result) {
        if (result.error.empty()) {
            return false;
        }
        tally.report(false, prefix + what + ": " + result.error);
        return true;
    };

    if (failed("harness", evaluate(page.view, kHarnessScript, "harness.js")) ||
        failed("prepare",
               call(page.view, "__bridgeHarness.prepare(session, version);", session, version)) ||
        failed("first evaluation",
               evaluate(page.view, replace_all(bridge, kPlaceholder, version), "bridge.js")) ||
        failed("between", call(page.view, "__bridgeHarness.between();", session, version))) {
        return;
    }
    // A different text the second time shows which evaluation the descriptor came from.
    const Evaluation second =
        call(page.view, "return __bridgeHarness.secondVersion;", session, version);
    if (failed("second version", second)) {
        return;
    }
    const CharsPtr second_version(jsc_value_to_string(second.value.get()));
    if (failed("second evaluation",
               evaluate(page.view, replace_all(bridge, kPlaceholder, second_version.get()),
                        "bridge.js"))) {
        return;
    }
    const Evaluation summary =
        call(page.view, "return await __bridgeHarness.run(session);", session, version);
    if (failed("run", summary)) {
        return;
    }
    if (!take_summary(summary.value.get(), prefix, tally)) {
        tally.report(false, prefix + "the harness gave no consistent summary");
    }

    std::string refused;
    for (const auto& target : page.navigations) {
        refused += " " + target;
    }
    tally.report(page.navigations.empty(),
                 prefix + "the window never navigated" + (refused.empty() ? "" : ":" + refused));
}

}  // namespace

int main(int argc, char** argv) {
    std::string version;
    std::string bridge(tolvex::bridge_test::kBridgeScript);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option(argv[i]);
        if (option == "--version") {
            version = argv[i + 1];
        } else if (option == "--bridge") {
            std::ifstream file(argv[i + 1], std::ios::binary);
            std::ostringstream text;
            text << file.rdbuf();
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
                return EXIT_FAILURE;
            }
            bridge = text.str();
        }
    }
    if (version.empty() || version.find(kPlaceholder) != std::string::npos) {
        std::fprintf(stderr, "usage: %s --version <product version> [--bridge <script>]\n",
                     argv[0]);
        return EXIT_FAILURE;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display; run under xvfb-run\n");
        return EXIT_FAILURE;
    }
    g_timeout_add_seconds(kTimeoutSeconds, on_watchdog, nullptr);

    Tally tally;
    // The page-load hook replaces every occurrence; a second one would surface elsewhere.
    tally.report(occurrences(bridge, kPlaceholder) == 1 &&
                     occurrences(bridge, "version: \"__VERSION__\"") == 1,
                 "source: the placeholder occurs once, as the version string literal");

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    Page page;
    page.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);  // The web view keeps its own reference.
    WebKitSettings* settings = webkit_web_view_get_settings(page.view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(page.view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
    g_signal_connect(page.view, "load-changed", G_CALLBACK(on_load_changed), &page);
    g_signal_connect(page.view, "load-failed", G_CALLBACK(on_load_failed), &page);
    g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
    gtk_widget_show_all(window);

    for (const std::string session : {"main", "stale-descriptor"}) {
        run_session(page, bridge, session, version, tally);
    }
    gtk_widget_destroy(window);

    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 && tally.passed > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
