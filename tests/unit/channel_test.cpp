/*
 * Tests for the command Router. The Router reads call text from a page, answers each call with one
 * JSON envelope, and sends an Invoke either to the app's CommandHandler or to a component such as
 * the opener, after AccessControl allows it. RouterTest builds a Router from the opener component,
 * an optional handler, the grants() table and kCatalogue, and runs it against an App over a
 * FakeBackend whose opened() lists what it was handed to open. A call's Outcome arrives through a
 * Responder, possibly on another thread, so Answer waits on a future. Further tests cover
 * origin_of, CallerCache and a backend with its own way of revealing items.
 */
#include "channel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "fake_app.hpp"
#include "shell/opener_component.hpp"

namespace shell::detail {
namespace {

// Collects the one outcome of a call, from whichever thread answers it.
struct Answer {
    std::promise<Outcome> promise;
    // The future is declared after the promise, so the promise already exists when get_future
    // runs.
    std::future<Outcome> future = promise.get_future();

    Responder responder(std::string command) {
        // Moves the promise into a shared_ptr that the callback can hold for as long as the
        // Responder keeps it. Answer's own promise is left empty, so each Answer serves exactly
        // one responder call.
        auto shared = std::make_shared<std::promise<Outcome>>(std::move(promise));
        return Responder(std::move(command), [shared](Outcome o) { shared->set_value(o); });
    }
    Outcome get() {
        // If nothing answers within ten seconds, the EXPECT records the failure before get()
        // blocks for the value.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
};

// A page of the local origin, which each backend serves at its own address.
#ifdef _WIN32
constexpr const char* kLocalPage = "https://app.localhost/index.html";
#else
// Both addresses count as local under origin_of on their own backend, as the last test checks.
constexpr const char* kLocalPage = "app://localhost/index.html";
#endif

CallContext from(std::string address, std::string window = "main") {
    // Sets the local flag from the address through origin_of, the same way a real call gets it, so
    // a test cannot give a remote address the local flag.
    CallContext context;
    context.window_label = window;
    context.webview_label = window;
    context.origin = origin_of(address);
    return context;
}

acl::GrantTable grants() {
    // openUrl is granted to the remote origin and to local content. revealItemInDir and
    // window.title are granted to the remote origin only. The opener scope allows mailto and
    // https, but not http.
    acl::GrantTable table;
    acl::Entry remote{{false, "https://app.tolvex.com"}, {"main"}, {}, std::nullopt};
    acl::Entry local{{true, ""}, {"main"}, {}, std::nullopt};
    table.allowed.push_back({"opener.openUrl", {remote, local}});
    table.allowed.push_back({"opener.revealItemInDir", {remote}});
    table.allowed.push_back({"window.title", {remote}});
    table.component_scopes["opener"].allow = {"mailto:*", "https://*"};
    return table;
}

// opener.openPath is in the catalogue but granted nowhere, so it draws the ACL error and not "not
// found".
const std::vector<std::string> kCatalogue = {"opener.openUrl", "opener.openPath",
                                             "opener.revealItemInDir", "window.title"};

class RouterTest : public ::testing::Test {
 protected:
    Router make_router(CommandHandler handler = {}) {
        Registrations registrations;
        registrations.components.push_back(opener::component());
        registrations.command_handler = std::move(handler);
        // The access control is created from grants() and moved into the Router. EXPECT is used
        // because this helper must return a value.
        auto access = acl::AccessControl::create(grants());
        EXPECT_TRUE(access.has_value());
        return Router(std::move(registrations), std::move(access).value(), kCatalogue);
    }

    Outcome call(const Router& router, std::string command, nlohmann::json args,
                 CallContext context) {
        Answer answer;
        // The Responder carries the command name, and the call blocks until some thread resolves
        // it.
        router.route(
            m_app, Invoke{command, std::move(args), answer.responder(command), std::move(context)});
        return answer.get();
    }

    // The backend is shared with m_app so tests can read what the App asked it to open.
    std::shared_ptr<tolvex::testing::FakeBackend> m_backend =
        std::make_shared<tolvex::testing::FakeBackend>();
    App m_app{m_backend};
};

TEST_F(RouterTest, RoutesByNameGrantAndOwner) {
    int handled = 0;
    // Names without a dot go to this handler without any ACL check, so an origin outside the
    // grants still gets "info". A declined name becomes "not found". A dotted name is checked in
    // order: first the catalogue ("not found"), then the grants (ACL error), then a providing
    // component ("not supported").
    const Router router = make_router([&](const App&, Invoke& call) {
        // Returning false declines the call and leaves the responder unused, so the router answers
        // it.
        if (call.command != "desktop_get_info") return false;
        ++handled;
        std::move(call.responder).resolve("info");
        return true;
    });
    const auto remote = from("https://app.tolvex.com/page");
    struct Case {
        std::string command;
        CallContext context;
        Outcome expected;
        std::string_view why;
    };
    const Case kCases[] = {
        {"desktop_get_info", remote, {true, R"("info")"}, "the app's handler takes its name"},
        {"desktop_get_info",
         from("https://evil.example/"),
         {true, R"("info")"},
         "the app's commands are outside the grants"},
        {"desktop_nope",
         remote,
         {false, R"("Command desktop_nope not found")"},
         "the handler declines"},
        {"nomodule.op",
         remote,
         {false, R"("Command nomodule.op not found")"},
         "not in the catalogue"},
        {"opener.openPath",
         remote,
         {false, R"("Command opener.openPath not allowed by ACL")"},
         "in the catalogue, granted nowhere"},
        {"opener.openUrl",
         from("https://evil.example/"),
         {false, R"("Command opener.openUrl not allowed by ACL")"},
         "another origin"},
        {"opener.openUrl",
         from("https://app.tolvex.com/", "other"),
         {false, R"("Command opener.openUrl not allowed by ACL")"},
         "another window"},
        {"opener.revealItemInDir",
         from(kLocalPage),
         {false, R"("Command opener.revealItemInDir not allowed by ACL")"},
         "granted to the remote origin only, asked by local content"},
        {"window.title",
         remote,
         {false, R"("Command window.title is not supported on this platform")"},
         "granted, but no component provides it"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = call(router, c.command, nlohmann::json::object(), c.context);
        EXPECT_EQ(outcome.success, c.expected.success);
        EXPECT_EQ(outcome.json, c.expected.json);
    }
    // Only the two desktop_get_info cases reach a successful handler call. No case passes the ACL
    // for openUrl, so nothing is opened.
    EXPECT_EQ(handled, 2);
    EXPECT_TRUE(m_backend->opened().empty());
}

TEST_F(RouterTest, AcceptsOnlyWellFormedCallText) {
    // accept answers each text with exactly one envelope of id, ok and value. Missing or null args
    // become {}, and non-object args are refused. A missing or non-string command, a body that is
    // not an object, truncated text and empty text are all "malformed command call".
    const Router router = make_router([](const App&, Invoke& call) {
        if (call.command != "echo") return false;
        std::move(call.responder).resolve(call.args);
        return true;
    });
    // Nesting: the call's object and its arguments are two levels, so 126 arrays are the most.
    const auto nested = [](std::size_t arrays) {
        // The call object and the args object count as two levels. So 126 arrays reach the limit
        // of 128, and 127 arrays make 129, which is refused.
        return std::string(R"({"a":)") + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    const auto echo = [](const std::string& args) {
        return R"({"command":"echo","args":)" + args + "}";
    };
    // These 100,000 brackets sit inside a string, so they add no nesting.
    const std::string brackets_in_text = R"({"a":")" + std::string(100000, '[') + R"("})";
    struct Case {
        std::string body;
        std::string envelope;
    };
    // The id is copied when it is a string or a number, even when the rest of the call is
    // malformed. An object id is answered as null.
    const Case kCases[] = {
        {echo(nested(126)), R"({"id":null,"ok":true,"value":)" + nested(126) + "}"},
        {echo(nested(127)),
         R"({"id":null,"ok":false,"value":"command call nested too deeply: more than 128 levels"})"},
        {echo(nested(200000)),
         R"({"id":null,"ok":false,"value":"command call nested too deeply: more than 128 levels"})"},
        {echo(brackets_in_text), R"({"id":null,"ok":true,"value":)" + brackets_in_text + "}"},
        {R"({"command":"echo","args":{"a":1}})", R"({"id":null,"ok":true,"value":{"a":1}})"},
        {R"({"command":"echo"})", R"({"id":null,"ok":true,"value":{}})"},
        {R"({"command":"echo","args":null})", R"({"id":null,"ok":true,"value":{}})"},
        {R"({"command":"echo","args":[1]})",
         R"({"id":null,"ok":false,"value":"Invalid argument args for command echo: expected an object of arguments"})"},
        {R"({"command":7})", R"({"id":null,"ok":false,"value":"malformed command call"})"},
        {R"({"args":{}})", R"({"id":null,"ok":false,"value":"malformed command call"})"},
        {R"(["echo"])", R"({"id":null,"ok":false,"value":"malformed command call"})"},
        {R"({"command":"echo")", R"({"id":null,"ok":false,"value":"malformed command call"})"},
        {"", R"({"id":null,"ok":false,"value":"malformed command call"})"},
        // The reply carries the call's id, also when the call is malformed but its id is told.
        {R"({"id":"t:9","command":"echo","args":{"a":1}})",
         R"({"id":"t:9","ok":true,"value":{"a":1}})"},
        {R"({"command":"echo","id":12})", R"({"id":12,"ok":true,"value":{}})"},
        {R"({"id":"t:9","command":"echo","args":[1]})",
         R"({"id":"t:9","ok":false,"value":"Invalid argument args for command echo: expected an object of arguments"})"},
        {R"({"id":"t:9","command":"echo")",
         R"({"id":"t:9","ok":false,"value":"malformed command call"})"},
        {R"({"id":"t:9","command":7})",
         R"({"id":"t:9","ok":false,"value":"malformed command call"})"},
        {R"({"id":{"x":1},"command":"echo"})", R"({"id":null,"ok":true,"value":{}})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        std::vector<std::string> replies;
        // Replies come through a callback. The ASSERT below checks that every text gets exactly
        // one.
        router.accept(m_app, c.body, from("https://app.tolvex.com/"),
                      [&](std::string reply) { replies.push_back(std::move(reply)); });
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies[0], c.envelope);
    }
}

// Text that would exhaust the stack or the memory of a parser, or of a copy or a reply of what
// it parsed, is answered before parsing and never reaches a command.
TEST_F(RouterTest, RefusesHugeOrDeepCallsUnparsed) {
    // Counts the calls that reach the handler, so each refused case can be shown to stop before
    // dispatch.
    int reached = 0;
    const Router router = make_router([&](const App&, Invoke& call) {
        ++reached;
        std::move(call.responder).resolve(nullptr);
        return true;
    });
    // The call object, the args object and the "a" value count the same way as in the previous
    // test.
    const auto nested = [](std::size_t depth) {
        std::string text = R"({"id":"d:1","command":"echo","args":{"a":)";
        text.append(depth, '[').append(depth, ']').append("}}");
        return text;
    };
    const auto with_string = [](std::size_t size, char fill) {
        std::string text = R"({"id":"d:1","command":"echo","args":{"s":")";
        text.append(size, fill).append("\"}}");
        return text;
    };
    const std::string too_large =
        R"({"id":"d:1","ok":false,"value":"command call too large: more than 67108864 bytes"})";
    const std::string too_deep =
        R"({"id":"d:1","ok":false,"value":"command call nested too deeply: more than 128 levels"})";
    const std::string answered = R"({"id":"d:1","ok":true,"value":null})";
    // The length of a call with an empty string, so kMaxCallBytes - overhead.size() filler bytes
    // make the body exactly kMaxCallBytes long, and one more byte goes over.
    const std::string overhead = with_string(0, 'x');
    struct Case {
        std::string body;
        std::string envelope;
        std::string_view why;
    };
    // 100,000 unclosed '[' are refused as too deep, so depth is counted as brackets open, before
    // any check that they balance. In the last case the string starts with an escaped quote, an
    // escaped backslash and another escaped quote, so the 200 '{' stay inside the string.
    const Case kCases[] = {
        {nested(200'000), too_deep, "200,000 levels deep"},
        {nested(126), answered, "128 levels in all, with the call and its arguments"},
        {nested(127), too_deep, "one level more"},
        {R"({"id":"d:1","command":"echo","args":{"a":)" + std::string(100'000, '[') + "}", too_deep,
         "unbalanced brackets count as they come"},
        {with_string(std::size_t{64} << 20, 'x'), too_large, "a 64 MiB string argument"},
        {with_string(kMaxCallBytes - overhead.size() + 1, 'x'), too_large,
         "one byte over the limit"},
        {with_string(kMaxCallBytes - overhead.size(), 'x'), answered, "exactly at the limit"},
        {with_string(200'000, '['), answered, "brackets inside a string do not nest"},
        {R"({"id":"d:1","command":"echo","args":{"s":"\"\\\"x)" + std::string(200, '{') + R"("}})",
         answered, "escaped quotes and backslashes keep the string open"},
    };
    int expected_reached = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> replies;
        router.accept(m_app, c.body, from("https://app.tolvex.com/"),
                      [&](std::string envelope) { replies.push_back(std::move(envelope)); });
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies[0], c.envelope);
        // Only answered cases reach the handler, so expected_reached rises with them and stays the
        // same for each refusal.
        if (c.envelope == answered) ++expected_reached;
        EXPECT_EQ(reached, expected_reached);
    }
}

TEST(Channel, CallerCacheFollowsTheAddress) {
    // resolve keeps the given address and takes the local flag from it. An empty address is not
    // local.
    CallerCache cache;
    EXPECT_FALSE(cache.resolve("https://app.tolvex.com/a").local);
    EXPECT_EQ(cache.resolve("https://app.tolvex.com/a").address, "https://app.tolvex.com/a");
    EXPECT_TRUE(cache.resolve(kLocalPage).local);
    EXPECT_EQ(cache.resolve("https://evil.example/").address, "https://evil.example/");
    EXPECT_FALSE(cache.resolve("").local);
}

TEST_F(RouterTest, DottedNamesNeverReachTheAppHandler) {
    bool asked = false;
    // The handler would decline anyway; the test shows it is never asked about a dotted name.
    const Router router = make_router([&](const App&, Invoke&) {
        asked = true;
        return false;
    });
    (void)call(router, "opener.openPath", nlohmann::json::object(),
               from("https://app.tolvex.com/"));
    EXPECT_FALSE(asked);
}

TEST_F(RouterTest, OpenUrlKeepsToTheOpenerScope) {
    const Router router = make_router();
    struct Case {
        nlohmann::json args;
        Outcome expected;
        std::string opened;  // empty: nothing opened
        std::string_view why;
    };
    // The URL is parsed, and the serialized form is what gets opened, so a space becomes %20.
    // Refusals quote the URL as the caller gave it. Missing or mistyped arguments get the argument
    // error instead.
    const Case kCases[] = {
        {{{"url", "https://example.org/a b"}},
         {true, "null"},
         "https://example.org/a%20b",
         "what is opened is the parsed form that was checked"},
        {{{"url", "mailto:someone@example.org"}},
         {true, "null"},
         "mailto:someone@example.org",
         "mail addresses are in scope"},
        {{{"url", "http://example.org/"}},
         {false, R"("Not allowed to open url http://example.org/")"},
         "",
         "http is not in this scope"},
        {{{"url", "file:///etc/passwd"}},
         {false, R"("Not allowed to open url file:///etc/passwd")"},
         "",
         "files are not in scope"},
        {{{"url", "not a url"}},
         {false, R"("Not allowed to open url not a url")"},
         "",
         "an unparsable address"},
        {nlohmann::json::object(),
         {false, R"("Invalid argument url for command opener.openUrl: missing required key url")"},
         "",
         "no url"},
        {{{"url", 3}},
         {false,
          R"("Invalid argument url for command opener.openUrl: invalid type: number, expected a string")"},
         "",
         "url of the wrong type"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // opened() builds up across cases, so each case compares against the count taken before
        // it.
        const auto before = m_backend->opened().size();
        const Outcome outcome = call(router, "opener.openUrl", c.args, from(kLocalPage));
        EXPECT_EQ(outcome.success, c.expected.success);
        EXPECT_EQ(outcome.json, c.expected.json);
        const auto opened = m_backend->opened();
        if (c.opened.empty()) {
            EXPECT_EQ(opened.size(), before);
        } else {
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_EQ(opened.back(), c.opened);
        }
    }
}

TEST_F(RouterTest, OpenerFailureReachesThePage) {
    const Router router = make_router();
    // Makes each open fail with this text. The Outcome shows it reaches the page unchanged as a
    // JSON string.
    m_backend->fail_opens_with("No application is registered (os error 1)");
    const Outcome outcome = call(router, "opener.openUrl", {{"url", "https://example.org/"}},
                                 from("https://app.tolvex.com/"));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.json, R"j("No application is registered (os error 1)")j");
}

TEST_F(RouterTest, RevealOpensTheFolderOfAnExistingItem) {
    const Router router = make_router();
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("reveal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto item = folder / "item.txt";
    std::ofstream(item) << "x";
    const auto remote = from("https://app.tolvex.com/");

    // The backend is handed the item's folder, not the item itself.
    Outcome outcome = call(router, "opener.revealItemInDir", {{"path", item.string()}}, remote);
    EXPECT_TRUE(outcome.success) << outcome.json;
    ASSERT_FALSE(m_backend->opened().empty());
    EXPECT_EQ(m_backend->opened().back(), folder.string());

    outcome =
        call(router, "opener.revealItemInDir", {{"path", (folder / "gone").string()}}, remote);
    EXPECT_EQ(outcome.json, R"j("No such file or directory (os error 2)")j");
    outcome = call(router, "opener.revealItemInDir", {{"path", "relative/item"}}, remote);
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(outcome.json.find("expected an absolute path"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST_F(RouterTest, RevealNeverOpensTheItemAndRefusesPathsOutsideTheRule) {
    const Router router = make_router();
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("reveal-rule-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder / "sub");
    const auto item = folder / "sub" / "run.desktop";
    // Only the folder may be handed to the opener; the item file itself must never appear in
    // opened().
    std::ofstream(item) << "[Desktop Entry]\n";
    const std::string text = item.string();
    // The platform's preferred separator as one character, so the paths built below use the
    // platform's own spelling.
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const auto remote = from("https://app.tolvex.com/");
    const std::string prefix = "Invalid argument path for command opener.revealItemInDir: ";
    struct Case {
        std::string path;
        std::string opened;  // the folder handed to the system opener; empty: none
        std::string error;
    };
    // Trailing separators are ignored, so a folder given as the item reveals its parent. A "." or
    // ".." component is refused even where the path would resolve inside the folder. A trailing
    // newline counts as a control character.
    const Case kCases[] = {
        {text, (folder / "sub").string(), ""},
        // A folder as the item: its trailing separators do not make it its own folder.
        {(folder / "sub").string() + sep + sep, folder.string(), ""},
        {"sub" + sep + "run.desktop", "", prefix + "expected an absolute path"},
        {(folder / "sub" / ".." / "sub" / "run.desktop").string(), "",
         prefix + "the path has a \".\" or \"..\" component"},
        {(folder / "." / "sub" / "run.desktop").string(), "",
         prefix + "the path has a \".\" or \"..\" component"},
        {text + "\n", "", prefix + "the path holds a control character or is not valid UTF-8"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        const auto before = m_backend->opened().size();
        const Outcome outcome = call(router, "opener.revealItemInDir", {{"path", c.path}}, remote);
        const auto opened = m_backend->opened();
        if (!c.opened.empty()) {
            EXPECT_TRUE(outcome.success) << outcome.json;
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_EQ(opened.back(), c.opened);
        } else {
            // Errors are compared in their JSON string form, the way the Outcome carries them.
            EXPECT_EQ(outcome.json, nlohmann::json(c.error).dump());
            EXPECT_EQ(opened.size(), before);
        }
    }
    std::filesystem::remove_all(folder);
}

// A backend whose desktop selects items in their folder itself.
class SelectingBackend : public tolvex::testing::FakeBackend {
 public:
    void reveal_item(const App&, std::string item, RevealDone done) override {
        {
            std::lock_guard lock(m_mutex);
            m_revealed.push_back(item);
        }
        done(ok());
    }
    std::vector<std::string> revealed() {
        // Returns a copy taken under the lock, so the caller never reads the list while a reveal
        // adds to it.
        std::lock_guard lock(m_mutex);
        return m_revealed;
    }

 private:
    std::mutex m_mutex;
    std::vector<std::string> m_revealed;
};

TEST(Channel, RevealGoesToTheBackendsOwnWayOfShowingAnItem) {
    auto backend = std::make_shared<SelectingBackend>();
    const App app(backend);
    Registrations registrations;
    registrations.components.push_back(opener::component());
    auto access = acl::AccessControl::create(grants());
    ASSERT_TRUE(access.has_value());
    const Router router(std::move(registrations), std::move(access).value(), kCatalogue);
    // The temporary folder itself is an existing absolute path and serves as the item.
    const auto item = std::filesystem::temp_directory_path();
    Answer answer;
    router.route(app, Invoke{"opener.revealItemInDir",
                             {{"path", item.string()}},
                             answer.responder("opener.revealItemInDir"),
                             from("https://app.tolvex.com/")});
    const Outcome outcome = answer.get();
    EXPECT_TRUE(outcome.success) << outcome.json;
    // When the backend provides reveal_item, the router hands it the item as given and opens
    // nothing.
    EXPECT_EQ(backend->revealed(), std::vector<std::string>{item.string()});
    EXPECT_TRUE(backend->opened().empty());
}

TEST(Channel, CallOriginComesFromTheAddress) {
    struct Case {
        std::string_view address;
        bool local;
        std::string_view why;
    };
#ifdef _WIN32
    // The Windows engine serves the embedded files on an https host.
    constexpr Case kCases[] = {
        {"https://app.localhost/index.html", true, "the embedded start page"},
        {"https://app.localhost/", true, "the local origin's root"},
        {"HTTPS://APP.LOCALHOST/x", true, "scheme and host in any case"},
        {"https://app.localhost:443/x", true, "the default port written out"},
        {"https://app.localhost:8443/x", false, "another port is another origin"},
        {"http://app.localhost/", false, "not https"},
        {"https://sub.app.localhost/", false, "a host below it"},
        {"https://app.localhost.example/", false, "a host that only begins like it"},
        {"app://localhost/index.html", false, "the other backend's local origin"},
        {"about:blank", false, "not the local origin"},
    };
#else
    // The app scheme ignores case, but its host is opaque and compared exactly, so "LOCALHOST" is
    // not local.
    constexpr Case kCases[] = {
        {"app://localhost/index.html", true, "the embedded start page"},
        {"app://localhost/", true, "the local origin's root"},
        {"APP://localhost/x", true, "the scheme in any case"},
        {"app://LOCALHOST/x", false, "an opaque host is compared as written, as the engine does"},
        {"app://other/index.html", false, "another host of the scheme"},
        {"https://localhost/", false, "another scheme"},
        {"about:blank", false, "not the local origin"},
    };
#endif
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(origin_of(c.address).local, c.local) << c.address;
    }
}

}  // namespace
}  // namespace shell::detail
