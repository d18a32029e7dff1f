/*
 * Tests the decision on whether a navigation may reach the system opener. judge_hand_over takes
 * the facts of one request (user gesture, whether frames of another origin exist, whether it
 * landed in the top document, the Referer and the target) and answers Allow, AskEngine or Refuse.
 * The two predicates is_foreign_frame and is_mail_or_phone are also checked on their own.
 */
#include "handover.hpp"

#include <gtest/gtest.h>

namespace shell::detail {
namespace {

constexpr std::string_view kTop = "https://app.tolvex.com/inicio";

TEST(HandOver, OnlyTheTopOriginOrAClickReachesTheOpener) {
    using V = HandOverVerdict;
    struct Case {
        HandOverFacts facts;
        V expected;
        std::string_view why;
    };
    // Builds a HandOverFacts in one line. main_frame has three values: true for the top document,
    // false for a subframe, and nullopt when where the request lands is unknown. The top address
    // defaults to kTop, so only the shell-content case and the no-top-document case override it.
    const auto facts = [](bool click, bool foreign, std::optional<bool> main, std::string_view ref,
                          std::string_view address, std::string_view top = kTop) {
        HandOverFacts f;
        f.user_gesture = click;
        f.top_address = top;
        f.foreign_frames = foreign;
        f.main_frame = main;
        f.referrer = ref;
        f.address = address;
        return f;
    };
    const std::string_view mail = "mailto:a@b.example";
    const std::string_view file = "https://app.tolvex.com/files/x.exe";
    const std::string_view other = "https://ads.example/frame.html";
    // The verdicts show the precedence. A click, or the absence of foreign frames, allows
    // outright. Otherwise a mail or phone address defers to the engine, and a download is allowed
    // when its Referer has the top page's scheme, host and port, or when it has no Referer but
    // lands in the top document. A blob takes the origin written after "blob:", a data: address
    // has none, and with an empty top address even a matching-looking Referer is refused.
    const Case kCases[] = {
        {facts(false, false, std::nullopt, "", mail), V::Allow,
         "no frame of another origin: the top page's scripted mail address, as before"},
        {facts(false, false, false, other, file), V::Allow,
         "no frame of another origin: a frame's download is a same-origin frame's"},
        {facts(true, true, std::nullopt, "", mail), V::Allow, "a click in any frame"},
        {facts(true, true, false, other, file), V::Allow, "a click's download in a frame"},
        {facts(false, true, std::nullopt, "", mail), V::AskEngine,
         "a mail address with frames about: where it lands tells"},
        {facts(false, true, std::nullopt, "", "TEL:+34600000000"), V::AskEngine,
         "a phone address in capitals"},
        {facts(false, true, false, other, file), V::Refuse,
         "a download a frame of another origin started"},
        {facts(false, true, true, other, file), V::Refuse,
         "a frame of another origin navigated the top document to a download"},
        {facts(false, true, false, "https://app.tolvex.com/", file), V::Allow,
         "the top page started the download in a frame of its own"},
        {facts(false, true, true, "https://app.tolvex.com/a?b", file), V::Allow,
         "the top page's own download"},
        {facts(false, true, false, "https://app.tolvex.com:8443/", file), V::Refuse,
         "another port is another origin"},
        {facts(false, true, false, "http://app.tolvex.com/", file), V::Refuse,
         "another scheme is another origin"},
        {facts(false, true, false, "", file), V::Refuse,
         "a frame's download without a Referer cannot be traced"},
        {facts(false, true, true, "", file), V::Allow,
         "a top-document download without a Referer is the top page's"},
        {facts(false, true, std::nullopt, "", file), V::Refuse,
         "a download link's download, place and starter unknown"},
        {facts(false, true, std::nullopt, "", "blob:https://app.tolvex.com/5e1f"), V::Allow,
         "a blob made by the top origin"},
        {facts(false, true, std::nullopt, "", "blob:https://ads.example/5e1f"), V::Refuse,
         "a blob made by another origin"},
        {facts(false, true, std::nullopt, "", "data:text/plain,x"), V::Refuse,
         "a data: address has no origin to trace"},
        {facts(false, true, std::nullopt, "not a url", "data:,x"), V::Refuse,
         "an unparsable Referer"},
        {facts(false, true, false, "app://localhost/e2e.html", "app://localhost/x.txt",
               "app://localhost/index.html"),
         V::Allow, "the shell's own content is one origin"},
        {facts(false, true, false, "https://app.tolvex.com/", file, ""), V::Refuse,
         "before any top document was committed"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(judge_hand_over(c.facts), c.expected);
    }
}

// A frame is foreign unless its origin equals the top document's. A blob is judged by the origin
// it wraps, and opaque origins such as data: or about:srcdoc never match. That is why the last
// line finds an ordinary https frame foreign when the top document itself is data:.
TEST(HandOver, ForeignFrames) {
    EXPECT_FALSE(is_foreign_frame("https://app.tolvex.com/frame", kTop));
    EXPECT_TRUE(is_foreign_frame("https://localhost:8443/frame.html", kTop));
    EXPECT_TRUE(is_foreign_frame("data:text/html,<p>x", kTop)) << "an opaque origin";
    EXPECT_TRUE(is_foreign_frame("about:srcdoc", kTop));
    EXPECT_FALSE(is_foreign_frame("blob:https://app.tolvex.com/5e1f", kTop));
    EXPECT_TRUE(is_foreign_frame("https://app.tolvex.com/", "data:text/html,x"));
}

// The check is a prefix match on "mailto:" or "tel:" that ignores case. The colon is required and
// nothing is trimmed, so "mailto:" alone qualifies while " mailto:a" and "tel" do not.
TEST(HandOver, MailAndPhoneAddressesByTheirPrefix) {
    struct Case {
        std::string_view address;
        bool mail_or_phone;
    };
    const Case kCases[] = {
        {"mailto:a@example.org", true},
        {"MAILTO:A@EXAMPLE.ORG", true},
        {"tel:+34600", true},
        {"Tel:600", true},
        {"mailto:", true},
        {"tel", false},
        {"mail:x", false},
        {"https://x/mailto:a", false},
        {" mailto:a", false},
        {"", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(is_mail_or_phone(c.address), c.mail_or_phone) << c.address;
}

}  // namespace
}  // namespace shell::detail
