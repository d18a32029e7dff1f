/*
 * Tests Responder, which carries one command call's answer back through a sink, and the exact
 * texts of two shell error helpers. A Responder answers exactly once. resolve sends a JSON value
 * and reject sends its message as a JSON string. An unanswered responder rejects itself when it is
 * destroyed or overwritten, and a second answer aborts the process.
 */
#include "shell/invoke.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace shell {
namespace {

// Collects every Outcome the sink receives, so a test can count answers. The sink captures this,
// so the Recorder must outlive every Responder that holds its sink.
struct Recorder {
    std::vector<Outcome> outcomes;
    Responder::Sink sink() {
        return [this](Outcome o) { outcomes.push_back(std::move(o)); };
    }
};

TEST(Responder, AnswersExactlyOnce) {
    Recorder recorder;
    {
        Responder responder("demo", recorder.sink());
        Responder moved = std::move(responder);
        // ordered_json keeps insertion order, so "b" precedes "a" in the text checked below, and
        // the non-ASCII bytes and the slash come through unescaped.
        std::move(moved).resolve(nlohmann::ordered_json{{"b", 1}, {"a", "\xc3\xb1/"}});
        // A responder that has answered stays readable: answered() is part of its contract.
        EXPECT_TRUE(moved.answered());  // NOLINT(bugprone-use-after-move)
    }
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_TRUE(recorder.outcomes[0].success);
    EXPECT_EQ(recorder.outcomes[0].json, "{\"b\":1,\"a\":\"\xc3\xb1/\"}");
}

TEST(Responder, RejectsWithAJsonString) {
    Recorder recorder;
    Responder("demo", recorder.sink()).reject("Solo \"esto\"");
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_FALSE(recorder.outcomes[0].success);
    EXPECT_EQ(recorder.outcomes[0].json, R"("Solo \"esto\"")");
}

TEST(Responder, DroppedUnansweredRejectsItsCall) {
    Recorder recorder;
    { Responder responder("desktop_x", recorder.sink()); }
    {
        Responder first("first", recorder.sink());
        // Move-assignment drops the old call: "first" is rejected as unanswered at this point, and
        // the responder then carries "second", which resolves with null, so its name never shows.
        first = Responder("second", recorder.sink());  // the replaced one was never answered
        std::move(first).resolve(nullptr);
    }
    ASSERT_EQ(recorder.outcomes.size(), 3u);
    EXPECT_EQ(recorder.outcomes[0].json, R"("Command desktop_x was not answered")");
    EXPECT_EQ(recorder.outcomes[1].json, R"("Command first was not answered")");
    EXPECT_TRUE(recorder.outcomes[2].success);
    EXPECT_EQ(recorder.outcomes[2].json, "null");
}

TEST(ResponderDeathTest, ASecondAnswerIsABrokenInvariant) {
    // The first answer reaches the page; a second one, or one through a moved-from responder,
    // ends the process with a report instead of vanishing.
    EXPECT_DEATH(
        {
            Recorder recorder;
            Responder responder("desktop_x", recorder.sink());
            Responder answer = std::move(responder);
            std::move(answer).resolve(nullptr);
            std::move(answer).reject("again");
        },
        "a command call was answered twice: desktop_x");
    // Moving out of responder leaves it spent, so answering through it counts as a second answer
    // even though nothing was sent before. The pattern here omits the command name.
    EXPECT_DEATH(
        {
            Recorder recorder;
            Responder responder("desktop_y", recorder.sink());
            Responder kept = std::move(responder);
            std::move(responder).resolve(nullptr);  // NOLINT(bugprone-use-after-move)
        },
        "a command call was answered twice");
}

TEST(ShellErrors, ExactTexts) {
    EXPECT_EQ(invalid_argument_error("url", "desktop_open_url", "missing required key url"),
              "Invalid argument url for command desktop_open_url: missing required key url");
    EXPECT_EQ(command_not_found_error("desktop_nope"), "Command desktop_nope not found");
}

}  // namespace
}  // namespace shell
