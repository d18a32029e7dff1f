/*
 * Tests how parse_version turns dotted text into three unsigned 32-bit pieces, how is_newer
 * compares a release version with the product version, and the exact desktop user agent text.
 */
#include "desktop/version.hpp"

#include <gtest/gtest.h>

#include "desktop/user_agent.hpp"

namespace tolvex::desktop {
namespace {

TEST(Version, ParsesPiecesAsUnsigned32BitNumbers) {
    struct Case {
        std::string_view text;
        VersionTriple triple;
        std::string_view why;
    };
    // The table shows a piece counts only if it is an optional single '+' followed by ASCII
    // digits. Anything else, including values past 4294967295, makes that piece 0 without touching
    // the others. Missing pieces are 0 and pieces after the third are ignored.
    const Case kCases[] = {
        {"1.0.1", {1, 0, 1}, "plain"},
        {"1.1", {1, 1, 0}, "missing patch counts as 0"},
        {"1.0.1.9", {1, 0, 1}, "pieces after the third are ignored"},
        {"01.002", {1, 2, 0}, "leading zeros"},
        {"+1.0.2", {1, 0, 2}, "one leading plus"},
        {"-1.0.2", {0, 0, 2}, "a minus sign makes the piece 0"},
        {"v1.2.0", {0, 2, 0}, "no prefix is removed"},
        {" 1.0.2", {0, 0, 2}, "no trimming"},
        {"2.0.0-beta", {2, 0, 0}, "letters after the digits make the piece 0"},
        {"4294967296.0.0", {0, 0, 0}, "above 32 bits"},
        {"4294967295.0.0", {4294967295u, 0, 0}, "the largest 32-bit value"},
        {"99999999999999999999.1", {0, 1, 0}, "far above 64 bits does not wrap"},
        {"", {0, 0, 0}, "empty text"},
        {"..", {0, 0, 0}, "empty pieces"},
        {"+.1", {0, 1, 0}, "a lone plus"},
        {"++1.1", {0, 1, 0}, "two plus signs"},
        {"1 .2", {0, 2, 0}, "white space inside a piece"},
        {"\xd9\xa1.2", {0, 2, 0}, "non-ASCII digits are not digits"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const VersionTriple got = parse_version(c.text);
        EXPECT_EQ(got.major, c.triple.major) << c.text;
        EXPECT_EQ(got.minor, c.triple.minor) << c.text;
        EXPECT_EQ(got.patch, c.triple.patch) << c.text;
    }
}

TEST(Version, NewerThanTheProductVersion) {
    struct Case {
        std::string_view latest;
        bool newer;
    };
    // The comparison is numeric per piece, so "1.0.10" beats a product version of 1.0.1 because 10
    // > 1. "v1.2.0" parses as 0.2.0 and is older.
    const Case kCases[] = {
        {"1.0.2", true},   {"1.1", true},
        {"1.0.10", true},  {"2.0.0-beta", true},
        {"+1.0.2", true},  {"1.0", false},
        {"1.0.1", false},  {"1.0.1.9", false},
        {"v1.2.0", false}, {" 1.0.2", false},
        {"-1.0.2", false}, {"4294967296.0.0", false},
        {"0.9.99", false}, {"4294967295.0.0", true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(is_newer(c.latest, kVersionText), c.newer) << c.latest;
    }
}

TEST(UserAgent, IsTheFixedTextTheTokenAndTheVersion) {
    const std::string agent = desktop_user_agent();
    // 131 is the 111-character browser text plus 20 more: a space, the 13-letter token, a slash
    // and the 5-character version.
    EXPECT_EQ(agent.size(), 131u);
    EXPECT_EQ(kBrowserUserAgent.size(), 111u);
    EXPECT_EQ(agent,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 TolvexDesktop/1.0.1");
}

}  // namespace
}  // namespace tolvex::desktop
