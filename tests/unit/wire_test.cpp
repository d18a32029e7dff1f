#include "wire.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell::wire {
namespace {

// The id is read from the first bytes of calls refused unparsed, and must be safe to put back
// into a reply as it stands: anything else gives null.
TEST(Wire, LeadingIdTakesOnlyTheClientsOwnForm) {
    struct Case {
        std::string text;
        std::string id;
        const char* why;
    };
    const Case kCases[] = {
        {R"({"id":"k3x9:12","command":"a"})", R"("k3x9:12")", "the client's form"},
        {R"({"id":"a.b_c-D:1"})", R"("a.b_c-D:1")", "every allowed character, then the end"},
        {R"({"id":17,"command":"a"})", "17", "an integer"},
        {R"({"id":0,)", "0", "zero"},
        {R"({"id":007,)", "null", "leading zeros are no JSON"},
        {R"({"id":-1,)", "null", "a negative number"},
        {R"({"id":1.5,)", "null", "a fraction"},
        {R"({"id":1234567890123456,)", "null", "more than 15 digits"},
        {R"({"id":"",)", "null", "an empty string"},
        {R"({"id":")" + std::string(kMaxIdLength, 'a') + R"(",)",
         "\"" + std::string(kMaxIdLength, 'a') + "\"", "the longest id"},
        {R"({"id":")" + std::string(kMaxIdLength + 1, 'a') + R"(",)", "null", "one longer"},
        {R"({"id":"a\"b",)", "null", "an escape"},
        {R"({"id":"a\u0022",)", "null", "a unicode escape"},
        {R"({"id":"a"b",)", "null", "a quote that ends the string early is followed by junk"},
        {R"({"id":"a</script>",)", "null", "markup characters"},
        {R"({"id":"a")", "null", "nothing after the id"},
        {R"({"id":"a)", "null", "an open string"},
        {R"({"id":17)", "null", "an open number"},
        {R"({"id":"a" ,)", "null", "space after the id"},
        {R"({ "id":"a",)", "null", "space before the key"},
        {R"({"command":"a","id":"x:1"})", "null", "the id not first"},
        {R"({"id":true,)", "null", "a boolean"},
        {R"({"id":null,)", "null", "null itself"},
        {R"({"id":["a"],)", "null", "an array"},
        {"", "null", "empty text"},
        {R"({"id":)", "null", "the key alone"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(leading_id(c.text), c.id) << c.text;
    }
}

TEST(Wire, ParseCallReadsIdCommandAndArguments) {
    struct Case {
        std::string text;
        std::string id;
        bool malformed;
        std::string command;
        std::string args;  // compact JSON
    };
    const Case kCases[] = {
        {R"({"id":"t:1","command":"a.b","args":{"x":[1,"y"]}})", R"("t:1")", false, "a.b",
         R"({"x":[1,"y"]})"},
        {R"({"command":"a","id":3})", "3", false, "a", "null"},
        {R"({"id":"t:1","command":"a","args":7})", R"("t:1")", false, "a", "7"},
        // Parsed ids follow the same rule as leading ones.
        {R"({"id":"t\u003a1","command":"a"})", R"("t:1")", false, "a", "null"},
        {R"({"id":"t 1","command":"a"})", "null", false, "a", "null"},
        {R"({"id":-3,"command":"a"})", "null", false, "a", "null"},
        {R"({"id":2.5,"command":"a"})", "null", false, "a", "null"},
        {R"({"id":18446744073709551615,"command":"a"})", "null", false, "a", "null"},
        {R"({"id":"t:1","command":1})", R"("t:1")", true, "", "null"},
        {R"({"id":"t:1"})", R"("t:1")", true, "", "null"},
        {R"({"id":"t:1","command":"a")", R"("t:1")", true, "", "null"},
        {R"({"id":"t:1","command":"a"} trailing)", R"("t:1")", true, "", "null"},
        {R"(["t:1","a"])", "null", true, "", "null"},
        {"\"text\"", "null", true, "", "null"},
        {"", "null", true, "", "null"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const Call call = parse_call(c.text);
        EXPECT_EQ(call.id, c.id);
        EXPECT_EQ(call.malformed, c.malformed);
        EXPECT_EQ(call.command, c.command);
        EXPECT_EQ(call.args.dump(), c.args);
    }
}

// The value text goes in once, as it stands, and the result is one JSON object of the shape.
TEST(Wire, ReplySplicesTheValueOnce) {
    EXPECT_EQ(reply(R"("t:1")", {true, R"({"a":"\"x\""})"}),
              R"({"id":"t:1","ok":true,"value":{"a":"\"x\""}})");
    EXPECT_EQ(reply("4", {false, R"("no")"}), R"({"id":4,"ok":false,"value":"no"})");
    EXPECT_EQ(reply("null", {true, ""}), R"({"id":null,"ok":true,"value":null})");
    EXPECT_EQ(refusal(R"("t:2")", "bad \"one\"\n"),
              R"({"id":"t:2","ok":false,"value":"bad \"one\"\n"})");

    const std::string text = reply(R"("t:3")", {true, R"([1,{"b":null},"\u2028"])"});
    const auto parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.size(), 3U);
    EXPECT_EQ(parsed["id"], "t:3");
    EXPECT_EQ(parsed["ok"], true);
    EXPECT_EQ(parsed["value"], nlohmann::json::parse(R"([1,{"b":null},"\u2028"])"));
}

// The address ends at the first line feed; the call keeps every byte after it, its own line
// feeds included. A post without one is refused whole.
TEST(Wire, SplitPostEndsTheAddressAtTheFirstLineFeed) {
    struct Case {
        std::string_view post;
        std::optional<std::pair<std::string_view, std::string_view>> expected;
    };
    const Case cases[] = {
        {"https://a.example/p?q\n{\"id\":\"t:1\"}", {{"https://a.example/p?q", R"({"id":"t:1"})"}}},
        {"https://a.example/\n{\"args\":{\"s\":\"x\ny\"}}\n",
         {{"https://a.example/", "{\"args\":{\"s\":\"x\ny\"}}\n"}}},
        {"\n{}", {{"", "{}"}}},
        {"https://a.example/\n", {{"https://a.example/", ""}}},
        {R"({"id":"t:1"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto post = split_post(c.post);
        ASSERT_EQ(post.has_value(), c.expected.has_value()) << c.post;
        if (!post) continue;
        EXPECT_EQ(post->address, c.expected->first) << c.post;
        EXPECT_EQ(post->calls, c.expected->second) << c.post;
    }
}

TEST(Wire, SplitCallsTakesOneCallPerLineUpToTheMost) {
    using Calls = std::vector<std::string_view>;
    EXPECT_EQ(split_calls(R"({"id":"t:1"})"), Calls{R"({"id":"t:1"})"});
    EXPECT_EQ(split_calls(""), Calls{""});  // one (malformed) call, answered as such
    EXPECT_EQ(split_calls("a\nb\n\nc\n"), (Calls{"a", "b", "c"}));
    EXPECT_EQ(split_calls("\n\n"), Calls{});

    std::string many;
    for (std::size_t i = 0; i < kMaxPostedCalls + 10; ++i) many += "c" + std::to_string(i) + "\n";
    const Calls calls = split_calls(many);
    ASSERT_EQ(calls.size(), kMaxPostedCalls);
    EXPECT_EQ(calls[kMaxPostedCalls - 2], "c" + std::to_string(kMaxPostedCalls - 2));
    // The rest is one call, line feeds and all: a page cannot have one post answered without end.
    EXPECT_TRUE(calls.back().starts_with("c" + std::to_string(kMaxPostedCalls - 1) + "\n"));
    EXPECT_EQ(calls.back().back(), '\n');
}

// How the answers of one post go back: the post's answer, or later as events do.
struct Taken {
    std::vector<std::string> calls;
    std::vector<Answer> held;  // the calls not answered while taken
    std::vector<std::string> post_answers;
    std::vector<std::string> later;

    void take(std::string_view text) {
        take_posted_calls(
            text,
            [this](std::string_view call, Answer answer) {
                calls.emplace_back(call);
                if (call.starts_with("hold")) {
                    held.push_back(std::move(answer));
                } else if (call.starts_with("lf")) {
                    answer("reply of " + std::string(call) + "\nsecond line");
                } else {
                    answer("reply of " + std::string(call));
                }
            },
            [this](const std::string& reply) { post_answers.push_back(reply); },
            [this](const std::string& reply) { later.push_back(reply); });
    }
};

TEST(Wire, TakePostedCallsAnswersOneCallWhenItsReplyComes) {
    Taken taken;
    taken.take("hold 1");
    EXPECT_TRUE(taken.post_answers.empty());
    ASSERT_EQ(taken.held.size(), 1U);
    taken.held[0]("late but whole\nwith its line feed");
    EXPECT_EQ(taken.post_answers, std::vector<std::string>{"late but whole\nwith its line feed"});
    EXPECT_TRUE(taken.later.empty());
}

TEST(Wire, TakePostedCallsAnswersSeveralAtOnceAndTheRestLater) {
    Taken taken;
    taken.take("a\nhold 1\nlf\n\nb");
    EXPECT_EQ(taken.calls, (std::vector<std::string>{"a", "hold 1", "lf", "b"}));
    // Answered the moment the last call is taken, with the replies ready, one per line; a reply
    // holding a line feed would be cut in two there, so it goes the other way.
    EXPECT_EQ(taken.post_answers, std::vector<std::string>{"reply of a\nreply of b"});
    EXPECT_EQ(taken.later, std::vector<std::string>{"reply of lf\nsecond line"});
    ASSERT_EQ(taken.held.size(), 1U);
    taken.held[0]("reply of hold 1");
    EXPECT_EQ(taken.post_answers.size(), 1U);
    EXPECT_EQ(taken.later.back(), "reply of hold 1");

    Taken none;
    none.take("hold 1\nhold 2");
    EXPECT_EQ(none.post_answers, std::vector<std::string>{""});
}

}  // namespace
}  // namespace shell::wire
