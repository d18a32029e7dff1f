// Runs the channel's WebKitGTK page side in the real engine: the transport (ipc.js) in the
// channel's own script world and the page client (api.js) in the page's, both added to the
// top-level document at document start as the GTK backend adds them. The native side is played
// here the way the backend's message handler plays it: it splits the post with wire::split_post,
// takes its calls with wire::take_posted_calls, parses each with wire::parse_call, answers with
// wire::reply through the post's answer or, for a late reply of a post of several, through the
// channel's world as the backend's event bus hands messages over. Prints one line per case and a
// closing "N passed, N failed" line. Needs a display: run it under xvfb-run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_scripts.hpp"
#include "wire.hpp"

namespace {

// Each load adds a different query, such as "?doc=first", so address checks can tell the documents
// apart.
constexpr const char* kPageBase = "https://app.example.test/page.html";
// After this many seconds on_watchdog ends the whole run, so a spin_until that never finishes
// cannot hang it.
constexpr guint kTimeoutSeconds = 120;

// The top document: a frame of its own origin, and a sandboxed frame, whose origin is opaque and
// so another than the page's. The sandboxed frame tries what a hostile frame can, at once, and
// reports to the top document.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>channel</title>
<script>
  window.__fixture = { errors: [], rejections: [], frameReport: null };
  window.addEventListener("error", (event) => window.__fixture.errors.push(String(event.message)));
  window.addEventListener("unhandledrejection", (event) => {
    window.__fixture.rejections.push(String(event.reason));
    event.preventDefault();
  });
  window.addEventListener("message", (event) => {
    if (event.data && event.data.frameReport) window.__fixture.frameReport = event.data.frameReport;
  });
</script></head>
<body>
<iframe name="same" srcdoc="<p>same origin</p>"></iframe>
<iframe name="other" sandbox="allow-scripts" srcdoc="
<script>
  const report = {};
  const reach = (get) => { try { const v = get(); return v === undefined ? 'undefined' : typeof v; }
                           catch (error) { return error.name; } };
  report.own = typeof window.__SHELL__;
  report.handler = reach(() => window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.shell);
  report.topApi = reach(() => window.parent.__SHELL__);
  report.topDocument = reach(() => window.parent.document);
  const call = JSON.stringify({ id: 'x:1', command: 'test.echo', args: { from: 'frame' } });
  document.dispatchEvent(new CustomEvent('__shell_call__', { detail: call }));
  try {
    window.parent.document.dispatchEvent(new CustomEvent('__shell_call__', { detail: call }));
    report.parentCall = 'dispatched';
  } catch (error) { report.parentCall = error.name; }
  window.parent.postMessage({ id: 'x:1', ok: true, value: 'forged' }, '*');
  window.parent.postMessage({ frameReport: report }, '*');
</script>"></iframe>
</body></html>)HTML";

// Deleter that drops a GObject reference, so JSCValue results are released when their pointer
// goes.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ValuePtr = std::unique_ptr<JSCValue, GObjectUnref>;
// Deleter for strings the engine returns with g_free ownership, such as jsc_value_to_string
// results.
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CharsPtr = std::unique_ptr<char, GFree>;

// One call the handler got. A held call keeps its answer until the case gives it.
struct Posted {
    // The text before the post's first line feed; empty for a post that could not be split.
    std::string address;
    shell::wire::Call call;
    // Cleared by release, and held() finds held calls by it being set.
    shell::wire::Answer answer;  // set while held
};

struct Harness {
    WebKitWebView* view = nullptr;
    bool loading = false;
    // Elements of a deque stay where they are on push_back, so the Posted pointers held() returned
    // remain valid as calls keep arriving.
    std::deque<Posted> posts;  // a case keeps pointers to them
    // Counts handler runs, one per post, while posts holds one entry per call plus one per refused
    // post.
    std::size_t post_count = 0;
    int passed = 0;
    int failed = 0;

    // Prints one ok or FAIL line per check, adding the detail only on failure, and tallies the
    // result.
    void check(bool ok, const std::string& what, const std::string& detail = {}) {
        std::printf("%s - gtk channel: %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(),
                    ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
        std::fflush(stdout);
        (ok ? passed : failed) += 1;
    }
};

// Runs the main loop, blocking, until `done` holds; message handlers, load signals and async
// callbacks all run inside it.
template <typename Done>
void spin_until(const Done& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// A post's reply, kept until its answer is given, which may be after the handler has returned.
class KeptReply {
 public:
    // Takes its own references on the reply and the context, so the answer can be sent after the
    // handler has returned and WebKit has let go of them.
    KeptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    KeptReply(const KeptReply&) = delete;
    KeptReply& operator=(const KeptReply&) = delete;
    ~KeptReply() {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    // The reply text goes back as a JavaScript string, which settles the post in the channel's
    // world.
    void send(const std::string& text) {
        ValuePtr value(jsc_value_new_string(m_context, text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

 private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// As the backend's event bus hands a message to the page: the text as the argument `m` of
// __shellDeliver(m), run in the channel's world.
constexpr const char* kDeliver = "__shellDeliver(m)";
// Builds the a{sv} dictionary {"m": text}, which the engine binds as the argument `m` of kDeliver.
GVariant* deliver_arguments(const std::string& text) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "m", g_variant_new_string(text.c_str()));
    return g_variant_builder_end(&arguments);
}

// Delivers `text` without waiting for it.
void deliver_soon(Harness& harness, const std::string& text) {
    // No callback and no wait: this runs from inside a call's answer, where the loop is not spun
    // again.
    webkit_web_view_call_async_javascript_function(harness.view, kDeliver, -1,
                                                   deliver_arguments(text), shell::page::kIpcWorld,
                                                   nullptr, nullptr, nullptr, nullptr);
}

// What the backend's handler does with a call, minus the router: test.echo answers with its
// arguments, test.hold waits for the case, everything else is refused.
void take(Harness& harness, std::string_view address, std::string_view text,
          shell::wire::Answer answer) {
    // Every call is recorded, even one answered at once, so cases count calls by the size of
    // posts.
    Posted posted{std::string(address), shell::wire::parse_call(text), nullptr};
    const auto& call = posted.call;
    if (call.malformed) {
        answer(shell::wire::refusal(call.id, shell::wire::kMalformed));
    } else if (call.command == "test.echo") {
        // A call with no args, like the hand-written "h:1", echoes {}.
        const auto args = call.args.is_null() ? nlohmann::json::object() : call.args;
        answer(shell::wire::reply(call.id, {true, args.dump()}));
    } else if (call.command == "test.hold") {
        // The answer is kept unsent until a case calls release on this entry.
        posted.answer = std::move(answer);
    } else if (call.command == "event.listen") {
        // The handler number from the args is echoed, so the page's listen resolves to it.
        answer(shell::wire::reply(call.id, {true, call.args["handler"].dump()}));
    } else {
        answer(shell::wire::refusal(call.id, "Command " + call.command + " not found"));
    }
    // Recorded after answering; a synchronous answer has already been gathered into the post's
    // answer by then.
    harness.posts.push_back(std::move(posted));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    // Each emission of the signal is one post, whatever number of calls it carries.
    auto& harness = *static_cast<Harness*>(data);
    harness.post_count += 1;
    // Shared by every copy of answer_post, so the reply stays alive until the last answer is sent.
    auto kept = std::make_shared<KeptReply>(reply, jsc_value_get_context(message));
    const auto answer_post = [kept](const std::string& text) { kept->send(text); };
    // A non-string message gives no text and is treated like a post without a line feed.
    const CharsPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    const auto post = text ? shell::wire::split_post(text.get()) : std::nullopt;
    // The refused post is recorded as one malformed entry with id "null" and answered at once.
    if (!post.has_value()) {
        Posted refused;
        refused.call.malformed = true;
        harness.posts.push_back(std::move(refused));
        answer_post(shell::wire::refusal("null", shell::wire::kMalformed));
        return TRUE;
    }
    shell::wire::take_posted_calls(
        post->calls,
        [&](std::string_view call, shell::wire::Answer answer) {
            take(harness, post->address, call, std::move(answer));
        },
        answer_post, [&harness](const std::string& late) { deliver_soon(harness, late); });
    // TRUE tells WebKit the reply is handled here and will be answered through `reply`.
    return TRUE;
}

void release(Posted& posted, const std::string& text) {
    if (!posted.answer) return;
    // The answer is cleared before it is called, so held() no longer lists this call and a second
    // release does nothing.
    std::exchange(posted.answer, nullptr)(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Clears the flag load() waits on.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Harness*>(data)->loading = false;
}

gboolean on_watchdog(gpointer) {
    std::fprintf(stderr, "FAIL - timed out after %u s\n", kTimeoutSeconds);
    std::exit(EXIT_FAILURE);
}

// The settled result of one async call: either `value`, owned by whoever reads it, or `error`.
struct Pending {
    bool done = false;
    JSCValue* value = nullptr;
    GError* error = nullptr;
};

// Runs `body` as an async function with `arguments` (may be null) in `world` (nullptr: the
// page's) of the top document, and waits for it to settle.
Pending call(Harness& harness, const char* body, GVariant* arguments, const char* world) {
    // Lives on this frame; spinning until `done` before returning keeps the callback's pointer to
    // it valid.
    Pending pending;
    webkit_web_view_call_async_javascript_function(
        harness.view, body, -1, arguments, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    spin_until([&] { return pending.done; });
    return pending;
}

// Runs `body` as call() does and gives its value as JSON text, or "error: <message>".
std::string run(Harness& harness, const std::string& body, const char* world = nullptr) {
    // No arguments are bound; the body is run as it stands.
    Pending pending = call(harness, body.c_str(), nullptr, world);
    if (pending.error != nullptr) {
        std::string text = std::string("error: ") + pending.error->message;
        g_error_free(pending.error);
        return text;
    }
    // Takes ownership of the value so it is released on return.
    ValuePtr value(pending.value);
    CharsPtr json(value ? jsc_value_to_json(value.get(), 0) : nullptr);
    // No value, or one with no JSON form, reads as "undefined".
    return json ? json.get() : "undefined";
}

// Text that is not JSON, such as "undefined" or "error: ...", becomes a JSON string, so a check's
// .value() falls back to its default instead of throwing.
nlohmann::json run_json(Harness& harness, const std::string& body, const char* world = nullptr) {
    const std::string text = run(harness, body, world);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

// Delivers `text` and waits until the channel's world has taken it.
void deliver(Harness& harness, const std::string& text) {
    // Waits for the call to settle, so a check made next sees what the page did with the message.
    Pending pending = call(harness, kDeliver, deliver_arguments(text), shell::page::kIpcWorld);
    if (pending.value != nullptr) g_object_unref(pending.value);
    if (pending.error != nullptr) g_error_free(pending.error);
}

void load(Harness& harness, const std::string& uri) {
    // Set before loading, so a finish that comes during the first iteration is not missed.
    harness.loading = true;
    // The HTML is loaded under `uri`, which makes that the document's address and origin.
    webkit_web_view_load_html(harness.view, std::string(kPage).c_str(), uri.c_str());
    spin_until([&] { return !harness.loading; });
}

// The page's errors and unhandled rejections since the last look.
void quiet(Harness& harness, const std::string& what) {
    // splice(0) empties both arrays, so the next look sees only what came after this one.
    const auto state = run_json(harness,
                                "return {errors: __fixture.errors.splice(0),"
                                " rejections: __fixture.rejections.splice(0)};");
    harness.check(state.is_object() && state["errors"].empty() && state["rejections"].empty(),
                  what + ": no page errors or unhandled rejections", state.dump());
}

// In arrival order, so front() is the oldest call still held and back() the newest.
std::vector<Posted*> held(Harness& harness) {
    std::vector<Posted*> out;
    for (auto& posted : harness.posts) {
        if (posted.answer) out.push_back(&posted);
    }
    return out;
}

// Makes a held call with `args` (script text) whose outcome the page keeps in window.__waiting.
void start_waiting(Harness& harness, const std::string& args) {
    // `args` is pasted in as script: "{ waiting: true }" gives invoke("test.hold", { waiting: true
    // }).
    run(harness, R"JS(
        window.__waiting = { settled: false };
        window.__SHELL__.invoke("test.hold", )JS" +
                     args + R"JS().then(
            (value) => Object.assign(window.__waiting, { settled: true, value }),
            (reason) => Object.assign(window.__waiting, { settled: true, reason }));
    )JS");
}

// window.__waiting once the page has had `ms` milliseconds to take what it was sent.
nlohmann::json waiting_after(Harness& harness, int ms) {
    // The delay lets messages just delivered run before window.__waiting is read.
    return run_json(harness, "await new Promise((resolve) => setTimeout(resolve, " +
                                 std::to_string(ms) + ")); return window.__waiting;");
}

void round_trips(Harness& harness, const std::string& uri) {
    // Only the posts this case adds are looked at.
    const std::size_t mark = harness.posts.size();
    const auto outcome = run_json(harness, R"JS(
        const args = { text: 'héllo\n"x" \u2028', list: [1, null, true, 2.5], nested: { a: {} } };
        const echoed = await window.__SHELL__.invoke("test.echo", args);
        let refused = null;
        try { await window.__SHELL__.invoke("test.nope", {}); } catch (reason) { refused = reason; }
        return { echoed, args, refused,
                 page: typeof (window.webkit && window.webkit.messageHandlers &&
                                window.webkit.messageHandlers.shell) };
    )JS");
    // Exactly two calls are expected, test.echo then test.nope, both from this document.
    bool addresses = harness.posts.size() == mark + 2;
    std::vector<std::string> ids;
    for (std::size_t i = mark; i < harness.posts.size(); ++i) {
        addresses = addresses && harness.posts[i].address == uri;
        ids.push_back(harness.posts[i].call.id);
    }
    harness.check(outcome.is_object() && outcome["echoed"] == outcome["args"],
                  "a call's answer comes back to it", outcome.dump());
    harness.check(outcome.value("refused", "") == "Command test.nope not found",
                  "a refusal rejects with its string", outcome.dump());
    harness.check(addresses, "the address is the transport's view of the document",
                  harness.posts.empty() ? "" : harness.posts.back().address);
    // Two different ids, each with a ':' between the document's token and its number.
    harness.check(ids.size() == 2 && ids[0] != ids[1] && ids[0].find(':') != std::string::npos,
                  "each call has an id of its own, with the document's token",
                  nlohmann::json(ids).dump());
    // The handler is registered for the channel's world, so the page's world sees no such handler.
    harness.check(outcome.value("page", "") == "undefined",
                  "page scripts have no handler to post to", outcome.dump());
}

void concurrent(Harness& harness) {
    // Counts posts, not calls, to check that the six calls share one post.
    const std::size_t posts_before = harness.post_count;
    run(harness, R"JS(
        window.__concurrent = [];
        for (let n = 0; n < 6; n += 1) {
            window.__concurrent.push(window.__SHELL__.invoke("test.hold", { n }).then(
                (value) => ({ n, value }), (reason) => ({ n, reason })));
        }
    )JS");
    // All six calls are held, so the post's answer goes out empty and every later release goes
    // through `later`.
    spin_until([&] { return held(harness).size() >= 6; });
    harness.check(harness.post_count == posts_before + 1,
                  "six calls made in one turn go in one post",
                  std::to_string(harness.post_count - posts_before) + " posts");
    auto calls = held(harness);
    // Released in a shuffled order: 2 and 4 are refused, while 0, 1, 3 and 5 answer {"answer":n},
    // since 0 fails the n > 0 test.
    for (const int n : {3, 0, 5, 1, 4, 2}) {
        for (auto* posted : calls) {
            if (!posted->answer || posted->call.args["n"] != n) continue;
            const auto text =
                n % 2 == 0 && n > 0
                    ? shell::wire::refusal(posted->call.id, "refused " + std::to_string(n))
                    : shell::wire::reply(posted->call.id,
                                         {true, R"({"answer":)" + std::to_string(n) + "}"});
            release(*posted, text);
        }
    }
    const auto settled = run_json(harness, "return await Promise.all(window.__concurrent);");
    // Built in the page's order 0 to 5, so each result must land on the promise of its own n.
    nlohmann::json expected = nlohmann::json::array();
    for (int n = 0; n < 6; ++n) {
        expected.push_back(
            n % 2 == 0 && n > 0
                ? nlohmann::json{{"n", n}, {"reason", "refused " + std::to_string(n)}}
                : nlohmann::json{{"n", n}, {"value", {{"answer", n}}}});
    }
    harness.check(settled == expected, "six calls answered out of order land on their own promises",
                  settled.dump());
}

// Many calls in one turn: the answers ready at once come back as the post's answer, one that
// waits comes later by the channel's world, and a post holds at most the transport's share.
void batches(Harness& harness) {
    // Both counters are taken to tell posts from calls.
    const std::size_t posts_before = harness.post_count;
    const std::size_t mark = harness.posts.size();
    run(harness, R"JS(
        window.__batch = { echoes: [], held: null };
        const calls = [];
        for (let n = 0; n < 300; n += 1) {
            if (n === 150) {
                window.__SHELL__.invoke("test.hold", { n }).then(
                    (value) => { window.__batch.held = value; });
            }
            calls.push(window.__SHELL__.invoke("test.echo", { n, text: "línea\nuno" }));
        }
        Promise.all(calls).then((values) => { window.__batch.echoes = values; });
    )JS");
    // 300 echoes and one test.hold make 301 calls.
    spin_until([&] { return harness.posts.size() >= mark + 301; });
    // Polls up to 100 times 10 ms for the echoes to land.
    const auto echoes = run_json(harness, R"JS(
        for (let i = 0; i < 100 && window.__batch.echoes.length === 0; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        return window.__batch;
    )JS");
    // The echoed text holds an escaped line feed, not a raw one, so each echo fits one line of the
    // post's answer.
    bool own = echoes["echoes"].size() == 300;
    for (std::size_t n = 0; own && n < 300; ++n) {
        own = echoes["echoes"][n] == nlohmann::json{{"n", n}, {"text", "línea\nuno"}};
    }
    // The held call has not been released yet, so its value must still be null.
    harness.check(own && echoes["held"].is_null(),
                  "300 calls in one turn each take their own answer while another waits",
                  echoes.dump().substr(0, 300));
    harness.check(harness.post_count - posts_before == 3, "301 calls go in three posts",
                  std::to_string(harness.post_count - posts_before) + " posts");
    // The only call held now: concurrent released all six of its calls.
    Posted* waiting = held(harness).front();
    // The post of this call was answered long ago, so this reply goes through `later` and the
    // channel's world.
    release(*waiting, shell::wire::reply(waiting->call.id, {true, "\"late\""}));
    const auto late = run_json(harness, R"JS(
        for (let i = 0; i < 100 && window.__batch.held === null; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        return window.__batch.held;
    )JS");
    harness.check(late == "late", "the call that waited takes its answer later", late.dump());

    // A text with line feeds, written by hand: its lines are calls of their own, answered, and
    // nothing of the page breaks on answers that no call waits for.
    const std::size_t before = harness.posts.size();
    // The blank line between the two calls is skipped by split_calls, leaving two calls.
    run(harness, R"JS(
        document.dispatchEvent(new CustomEvent("__shell_call__", { detail:
            '{"id":"h:1","command":"test.echo"}\n\n{"id":"h:2","command":"test.echo","args":[]}' }));
        await new Promise((resolve) => setTimeout(resolve, 50));
    )JS");
    // Waits for both hand-written calls to be recorded before they are checked.
    spin_until([&] { return harness.posts.size() >= before + 2; });
    harness.check(harness.posts.size() == before + 2 &&
                      harness.posts[before].call.id == R"("h:1")" &&
                      harness.posts[before + 1].call.id == R"("h:2")",
                  "a call text holding line feeds is taken line by line");

    // Large calls of one turn go alone, small ones between them together.
    const std::size_t large_before = harness.post_count;
    // Four calls of one turn, three of them about 700 KB; the check expects three posts and every
    // value back.
    const auto large = run_json(harness, R"JS(
        const big = "x".repeat(700000);
        const values = await Promise.all([
            window.__SHELL__.invoke("test.echo", { big }),
            window.__SHELL__.invoke("test.echo", { n: 1 }),
            window.__SHELL__.invoke("test.echo", { big }),
            window.__SHELL__.invoke("test.echo", { big }),
        ]);
        return values.map((value) => value.n === 1 || value.big === big);
    )JS");
    harness.check(
        large == nlohmann::json::array({true, true, true, true}) &&
            harness.post_count - large_before == 3,
        "large calls of one turn go in posts of their own, each answered",
        large.dump() + ", " + std::to_string(harness.post_count - large_before) + " posts");
    // Answers no call waits for must not raise an error in the page.
    quiet(harness, "after the batches");
}

// Messages that no call of the page may take, while one waits.
void forged_messages(Harness& harness) {
    // A call held for the whole case, so any message that settles it is a forgery taken as an
    // answer.
    start_waiting(harness, "{ waiting: true }");
    spin_until([&] { return !held(harness).empty(); });
    Posted* waiting = held(harness).front();
    const std::string id = waiting->call.id;  // JSON text
    // The id is JSON text such as "\"tok:3\""; parsing gives the bare token "tok:3".
    const std::string token = nlohmann::json::parse(id).get<std::string>();
    // The part after the first ':', e.g. "3".
    const std::string number = token.substr(token.find(':') + 1);
    // Each row carries the waiting call's id, or something close to it, in a form the client must
    // not take: "zz" before the token makes another document's token.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"another document's token, same number",
         shell::wire::reply("\"zz" + token + "\"", {true, "\"forged\""})},
        {"the number alone", shell::wire::reply(number, {true, "\"forged\""})},
        {"a reply without ok", R"({"id":)" + id + R"(,"value":"forged"})"},
        {"a reply whose ok is not a boolean", R"({"id":)" + id + R"(,"ok":1,"value":"forged"})"},
        {"text that is no JSON", "{\"id\":" + id + ","},
        {"the reply as a JSON string", nlohmann::json(shell::wire::reply(id, {true, "1"})).dump()},
        {"null", "null"},
        {"an array", "[" + id + ",true]"},
    };
    // deliver waits for each message to be taken before the state is read; a missing "settled"
    // defaults to true and so counts as a failure.
    for (const auto& [why, text] : rows) {
        deliver(harness, text);
        const auto state = run_json(harness, "return window.__waiting;");
        harness.check(state.value("settled", true) == false, "ignored while a call waits: " + why,
                      state.dump());
    }
    // The frame's forged reply reaches the page through postMessage, not the channel.
    const auto frame = run_json(harness, R"JS(
        // The frame's report has come by now; its forged reply came before it.
        await new Promise((resolve) => setTimeout(resolve, 50));
        return { report: __fixture.frameReport, waiting: window.__waiting };
    )JS");
    harness.check(frame["waiting"].value("settled", true) == false,
                  "a frame's forged reply is ignored", frame.dump());
    quiet(harness, "after the forged messages");
    const std::string real = shell::wire::reply(id, {true, "\"the real answer\""});
    // The real reply, sent only after every forgery was delivered.
    release(*waiting, real);
    const auto state = waiting_after(harness, 0);
    harness.check(state == nlohmann::json{{"settled", true}, {"value", "the real answer"}},
                  "the waiting call still takes its own answer afterwards", state.dump());
}

// posts_at_load is the entry count once the first load finished; calls made by the frames are
// looked for from there on.
void frames(Harness& harness, std::size_t posts_at_load) {
    const auto report = run_json(harness, R"JS(
        for (let i = 0; i < 100 && !__fixture.frameReport; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
        const same = window.frames["same"];
        same.document.dispatchEvent(new same.CustomEvent("__shell_call__",
            { detail: JSON.stringify({ id: "s:1", command: "test.echo", args: {} }) }));
        return { other: __fixture.frameReport, same: typeof same.__SHELL__,
                 sameHandler: typeof (same.webkit && same.webkit.messageHandlers &&
                                      same.webkit.messageHandlers.shell) };
    )JS");
    const auto& other = report["other"];
    harness.check(
        report.value("same", "") == "undefined" && report.value("sameHandler", "") == "undefined",
        "a frame of the page's origin has no API and no handler", report.dump());
    harness.check(other.is_object() && other.value("own", "") == "undefined" &&
                      other.value("handler", "") == "undefined" &&
                      other.value("topApi", "") == "SecurityError" &&
                      other.value("topDocument", "") == "SecurityError" &&
                      other.value("parentCall", "") == "SecurityError",
                  "a frame of another origin reaches neither the API nor the top document",
                  report.dump());
    // Every call the frames made went nowhere: the handler got none of them. The ids are
    // compared whole: the page's own ids ("<base-36 token>:<n>") may end in "x:1" or "s:1".
    std::string reached;
    // Looks at the calls the handler recorded from posts_at_load on.
    for (std::size_t i = posts_at_load; i < harness.posts.size(); ++i) {
        const std::string& id = harness.posts[i].call.id;  // JSON text
        if (id == R"("x:1")" || id == R"("s:1")") {
            reached += id + " ";
        }
    }
    harness.check(reached.empty(), "no call of a frame reaches the handler", reached);
}

void malformed_calls(Harness& harness) {
    // Only entries added by this case are counted.
    const std::size_t mark = harness.posts.size();
    // An object detail set in the page's world: the transport takes only text.
    run(harness, R"JS(
        document.dispatchEvent(new CustomEvent("__shell_call__",
            { detail: { id: "o:1", command: "test.echo", args: {} } }));
        document.dispatchEvent(new CustomEvent("__shell_call__", { detail: 7 }));
        document.dispatchEvent(new CustomEvent("__shell_call__", { detail: "{not json" }));
        await new Promise((resolve) => setTimeout(resolve, 50));
    )JS");
    // Of the three details only the text "{not json" is expected to reach the handler, as one
    // malformed call.
    spin_until([&] { return harness.posts.size() >= mark + 1; });
    // What the engine lets cross between the worlds, for the record: the design needs only text.
    run(harness,
        "window.__probe = []; document.addEventListener('__probe__', (event) =>"
        " window.__probe.push(typeof event.detail === 'object' ? JSON.stringify(event.detail)"
        " : typeof event.detail));",
        shell::page::kIpcWorld);
    // Dispatched from the page's world; the listener runs in the channel's world.
    run(harness,
        "document.dispatchEvent(new CustomEvent('__probe__', {detail: {a: 1}}));"
        " document.dispatchEvent(new CustomEvent('__probe__', {detail: 'text'}));");
    const auto probe = run_json(harness, "return window.__probe;", shell::page::kIpcWorld);
    // A note line, not a check: it records what crossed and counts neither way.
    std::printf(
        "note - gtk channel: an object and a text detail from the page read in the "
        "channel's world as %s\n",
        probe.dump().c_str());
    // The object and the number details must not be posted; the one entry must be malformed with
    // id null.
    harness.check(harness.posts.size() == mark + 1 && harness.posts.back().call.malformed &&
                      harness.posts.back().call.id == "null",
                  "only text is posted; malformed text is answered with a null id");
    quiet(harness, "after malformed calls");
}

void events(Harness& harness) {
    // Resolves to the handler number event.listen got from the native side, which test.echo-style
    // handling echoes.
    const auto handler = run_json(harness, R"JS(
        window.__events = [];
        return await window.__SHELL__.event.listen("tick", (event) => window.__events.push(event));
    )JS");
    // The handler number as JSON text, pasted into the events below.
    const std::string id = handler.dump();
    // Only the first message names "tick", this handler as a number, and a payload; each other one
    // differs in one of these or is not an event object.
    const std::vector<std::string> messages = {
        R"({"event":"tick","id":)" + id + R"(,"payload":{"n":1,"text":"uno \"dos\""}})",
        R"({"event":"tock","id":)" + id + R"(,"payload":2})",   // another name, same handler
        R"({"event":"tick","id":)" + id + R"(7,"payload":3})",  // another handler
        R"({"event":{"event":"tick"},"id":)" + id + "}",
        R"({"event":"tick","id":")" + id + R"(","payload":4})",
        "{not json",
        "[1]",
        R"("{\"event\":\"tick\"}")",
    };
    for (const auto& message : messages) deliver(harness, message);
    const auto seen = run_json(harness, "return window.__events;");
    // The event arrives whole, including its id and payload.
    const nlohmann::json expected = nlohmann::json::array(
        {{{"event", "tick"}, {"id", handler}, {"payload", {{"n", 1}, {"text", "uno \"dos\""}}}}});
    harness.check(seen == expected, "events reach only a handler of their name, once", seen.dump());
    quiet(harness, "after the events");
}

// A reply that comes after the view moved on: the document before's call is answered, and the
// new document's call of the same number does not take it.
void navigation(Harness& harness, const std::string& base) {
    const std::string first_uri = base + "?doc=before";
    // A fresh load, so this case starts in a document of its own.
    load(harness, first_uri);
    // Not awaited; the call stays held while the view moves to the next document.
    run(harness, R"JS( window.__SHELL__.invoke("test.hold", { doc: "first" }); )JS");
    spin_until([&] { return !held(harness).empty(); });
    // The only held call, made by the document before.
    Posted* first = held(harness).front();
    const std::string second_uri = base + "?doc=after";
    load(harness, second_uri);
    start_waiting(harness, R"JS({ doc: "second" })JS");
    spin_until([&] { return held(harness).size() >= 2; });
    Posted* second = held(harness).back();
    // The id from its ':' on: "\"abc:5\"" gives ":5\"", so equal numbers compare equal under
    // different tokens.
    const auto number = [](const std::string& id) { return id.substr(id.find(':')); };
    harness.check(
        number(first->call.id) == number(second->call.id) && first->call.id != second->call.id,
        "both documents number their calls alike, under tokens of their own",
        first->call.id + " " + second->call.id);
    // The first document's answer, with the second's id and with its own.
    const std::string forged = shell::wire::reply(second->call.id, {true, "\"stale\""});
    // Sent through the first call's own answer, so it travels the way a reply to the document
    // before would.
    release(*first, forged);
    // 50 ms gives a misrouted reply time to settle the new document's call.
    const auto stale = waiting_after(harness, 50);
    harness.check(stale.value("settled", true) == false,
                  "a reply to the document before never reaches the new one", stale.dump());
    // The new document's calls must carry its own address, "?doc=after".
    harness.check(second->address == second_uri, "the new document's calls carry its address",
                  second->address);
    const std::string own = shell::wire::reply(second->call.id, {true, "\"own\""});
    // The reply with the new call's own id, through that call's own answer.
    release(*second, own);
    const auto state = waiting_after(harness, 0);
    harness.check(state == nlohmann::json{{"settled", true}, {"value", "own"}},
                  "the new document takes its own answer", state.dump());
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
    const std::string text(source);
    // Both scripts go into the top frame only, at document start; a null world means the page's
    // world.
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
    // Fails the run when GTK cannot open a display.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display; run under xvfb-run\n");
        return EXIT_FAILURE;
    }
    // Armed before anything waits, so every spin_until is covered.
    g_timeout_add_seconds(kTimeoutSeconds, on_watchdog, nullptr);

    Harness harness;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Registered for the channel's world only, which is why page scripts find no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, shell::page::kIpcHandler, shell::page::kIpcWorld);
    // The detailed signal name, so on_message gets messages of this handler alone.
    const std::string signal =
        std::string("script-message-with-reply-received::") + shell::page::kIpcHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &harness);
    add_script(content, shell::page::kIpcScript, shell::page::kIpcWorld);
    add_script(content, shell::page::kApiScript, nullptr);

    // An ephemeral context keeps no data between runs.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    harness.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_signal_connect(harness.view, "load-changed", G_CALLBACK(on_load_changed), &harness);
    // The view is shown in a window before any page is loaded.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(harness.view));
    gtk_widget_show_all(window);

    const std::string uri = std::string(kPageBase) + "?doc=first";
    load(harness, uri);
    // Recorded right after the first load; frames() looks at entries from here on.
    const std::size_t posts_at_load = harness.posts.size();
    round_trips(harness, uri);
    concurrent(harness);
    batches(harness);
    forged_messages(harness);
    frames(harness, posts_at_load);
    malformed_calls(harness);
    events(harness);
    navigation(harness, kPageBase);

    // Every call still held is refused here, so none is left unanswered before the view goes.
    const std::string closing = shell::wire::refusal("null", "the run is over");
    for (auto& posted : harness.posts) release(posted, closing);
    gtk_widget_destroy(window);
    g_object_unref(content);
    std::printf("%d passed, %d failed\n", harness.passed, harness.failed);
    // A run that passes nothing also fails.
    return harness.failed == 0 && harness.passed > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
