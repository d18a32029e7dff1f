/*
 * Unit tests for the desktop command dispatcher. Each test builds an invocation with the Call
 * helper and passes it to dispatch with an App that runs on a FakeBackend. dispatch returns only
 * whether it took the command. The answer comes through the responder into a promise, so each test
 * waits on the matching future. The fixture also keeps its own pointer to the backend, so a test
 * can count the addresses it opened or make its opener fail.
 */
#include "desktop/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "fake_app.hpp"
#include "shell/opener.hpp"

namespace tolvex::desktop {
namespace {

// Pairs an Invoke with a promise that its responder fulfils. Members are initialised in
// declaration order, so future is taken from answer before invoke builds the responder that can
// set it.
struct Call {
    // Shared so the responder's callback holds its own pointer to the promise, whatever happens to
    // this Call afterwards.
    std::shared_ptr<std::promise<shell::Outcome>> answer =
        std::make_shared<std::promise<shell::Outcome>>();
    std::future<shell::Outcome> future = answer->get_future();
    shell::Invoke invoke;

    // The callback moves the outcome into the promise. std::promise throws on a second set_value,
    // so each Call takes at most one answer. The trailing braces leave the Invoke's last member
    // default.
    Call(const std::string& command, nlohmann::json args)
        : invoke{command,
                 std::move(args),
                 shell::Responder(command,
                                  [p = answer](shell::Outcome o) { p->set_value(std::move(o)); }),
                 {}} {}

    shell::Outcome outcome() {
        // On timeout the EXPECT records a failure, but get() below still blocks until an answer
        // arrives.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
};

// Each test gets a fresh FakeBackend and an App built on it. m_backend is declared first so it
// exists before m_app is constructed from it.
class Commands : public ::testing::Test {
 protected:
    std::shared_ptr<testing::FakeBackend> m_backend = std::make_shared<testing::FakeBackend>();
    shell::App m_app{m_backend};
};

TEST_F(Commands, GetInfoAnswersTheDescriptorWhateverTheArguments) {
    // The empty object and the object naming a platform both get the same fixed descriptor, so the
    // arguments are ignored.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"platform", "linux"}}}) {
        Call call("desktop_get_info", args);
        EXPECT_TRUE(dispatch(m_app, call.invoke));
        const shell::Outcome o = call.outcome();
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.json, R"({"platform":"windows","version":"1.0.1"})");
    }
}

TEST_F(Commands, OpenUrlChecksTheTextAndHandsItOnUnchanged) {
    struct Case {
        nlohmann::json args;
        bool success;
        std::string json;
        bool opened;
        std::string_view why;
    };
    const Case kCases[] = {
        {{{"url", "https://example.org/a b"}}, true, "null", true, "https, handed on unchanged"},
        {{{"url", "http://"}}, true, "null", true, "the bare prefix passes"},
        {{{"url", "HTTPS://example.org"}},
         false,
         R"("Solo se permiten enlaces http(s).")",
         false,
         "capitals"},
        {{{"url", "Http://example.org"}},
         false,
         R"("Solo se permiten enlaces http(s).")",
         false,
         "first letter in capitals"},
        {{{"url", " https://example.org"}},
         false,
         R"("Solo se permiten enlaces http(s).")",
         false,
         "leading white space"},
        {{{"url", "mailto:a@b.c"}}, false, R"("Solo se permiten enlaces http(s).")", false, "mail"},
        {{{"url", "/downloads/x"}},
         false,
         R"("Solo se permiten enlaces http(s).")",
         false,
         "relative"},
        {{{"url", "https:/x"}},
         false,
         R"("Solo se permiten enlaces http(s).")",
         false,
         "one slash"},
        {nlohmann::json::object(), false,
         R"("Invalid argument url for command desktop_open_url: missing required key url")", false,
         "missing"},
        {{{"url", 5}},
         false,
         R"("Invalid argument url for command desktop_open_url: invalid type: number, expected a string")",
         false,
         "a number"},
        {{{"url", nullptr}},
         false,
         R"("Invalid argument url for command desktop_open_url: invalid type: null, expected a string")",
         false,
         "null"},
        {{{"URL", "https://x"}},
         false,
         R"("Invalid argument url for command desktop_open_url: missing required key url")",
         false,
         "the member name is exact"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Counted before each call, because the backend keeps every open from earlier cases in the
        // same test.
        const std::size_t before = m_backend->opened().size();
        Call call("desktop_open_url", c.args);
        EXPECT_TRUE(dispatch(m_app, call.invoke));
        const shell::Outcome o = call.outcome();
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.json, c.json);
        const auto opened = m_backend->opened();
        // The ASSERT ends the test on a wrong count, so back() below is never read from a list
        // that lacks the new entry.
        ASSERT_EQ(opened.size(), before + (c.opened ? 1 : 0));
        if (c.opened) {
            // Unchanged but for the gate's escaping, which this system's handlers need.
            EXPECT_EQ(opened.back(), shell::opener::gate(c.args["url"].get<std::string>()).value());
        }
    }
}

// After fail_opens_with, the command answers unsuccessfully, and the opener's message comes back
// unchanged as a JSON string.
TEST_F(Commands, OpenUrlPassesTheOpenersFailureOn) {
    m_backend->fail_opens_with("Failed to launch (os error 2)");
    Call call("desktop_open_url", {{"url", "https://example.org"}});
    EXPECT_TRUE(dispatch(m_app, call.invoke));
    const shell::Outcome o = call.outcome();
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.json, "\"Failed to launch (os error 2)\"");
}

// Names must match exactly. Case variants, a trailing space, the empty string and unrelated
// commands all make dispatch return false.
TEST_F(Commands, OtherNamesAreNotTaken) {
    for (const char* name : {"desktop_Get_Info", "desktop_get_info ", "DESKTOP_OPEN_URL", "",
                             "desktop_check_update", "opener.openUrl"}) {
        Call call(name, nlohmann::json::object());
        EXPECT_FALSE(dispatch(m_app, call.invoke)) << name;
        // A declined command must leave the responder unanswered, so whoever handles it next can
        // still answer it once.
        EXPECT_FALSE(call.invoke.responder.answered()) << "the shell answers it, not us";
    }
}

}  // namespace
}  // namespace tolvex::desktop
