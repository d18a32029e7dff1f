/*
 * Table test of opens_externally: each case pairs a URL with whether it should leave the app, and
 * a reason that SCOPED_TRACE attaches to any failure. Together the cases fix the triggers: a mail
 * or phone scheme matched case-insensitively on the untrimmed text, a downloads path segment, an
 * .exe or .msi path suffix, a disposition=attachment pair in the query, and a host that contains a
 * store host. Anything that is not an absolute, parseable URL is refused.
 */
#include "desktop/external_links.hpp"

#include <gtest/gtest.h>

namespace tolvex::desktop {
namespace {

TEST(ExternalLinks, NativeForm) {
    struct Case {
        std::string_view url;
        bool external;
        std::string_view why;
    };
    // Path rules apply after parsing: the path is lower-cased and its dot segments removed, but
    // percent-escapes stay as written, so "%64ownloads" never matches. Query and fragment are kept
    // apart from the path, and only the raw, lower-cased query counts for the attachment test. A
    // blob address offers no host to compare, yet its inner path can still hit the downloads rule.
    const Case kCases[] = {
        {"mailto:someone@example.org", true, "mail"},
        {"MAILTO:someone@example.org", true, "mail test runs on the lower-cased text"},
        {"tel:+34600000000", true, "phone"},
        {"Tel:600", true, "phone in mixed case"},
        {"mailto", false, "no colon"},
        {" mailto:a@b.c", false, "tested before parsing, so no trimming"},
        {"https://example.org/downloads/app.zip", true, "download path"},
        {"https://example.org/a/Downloads/x.zip", true, "the path is lower-cased"},
        {"https://example.org/DOWNLOADS/", true, "capitals"},
        {"https://example.org/downloads", false, "no trailing slash, no segment"},
        {"https://example.org/x?next=/downloads/", false, "the query is not part of the path"},
        {"https://example.org/x#/downloads/", false, "nor is the fragment"},
        {"https://example.org/a/./downloads/../downloads/b", true, "dot segments removed first"},
        {"https://example.org/%64ownloads/x", false, "percent-escapes are not decoded"},
        {"https://example.org\\downloads\\x", true, "backslashes are slashes in special URLs"},
        {"https://example.org/setup.exe", true, "installer"},
        {"https://example.org/SETUP.EXE", true, "installer in capitals"},
        {"https://example.org/Setup.Msi", true, "msi in mixed case"},
        {"https://example.org/setup.exe?v=2", true, "the query is not part of the path"},
        {"https://example.org/setup.exe.txt", false, "the suffix must end the path"},
        {"https://example.org/x?file=setup.exe", false, "the suffix in the query"},
        {"https://example.org/f?disposition=attachment", true, "attachment"},
        {"https://example.org/f?DISPOSITION=ATTACHMENT", true, "the raw query is lower-cased"},
        {"https://example.org/f?response-content-disposition=attachment", true,
         "a longer name ending in disposition"},
        {"https://example.org/f?disposition=attachments", true, "a value that begins with it"},
        {"https://example.org/f?a=1&disposition=attachment;x", true, "anywhere in the query"},
        {"https://example.org/f?disposition%3Dattachment", false, "not decoded"},
        {"https://example.org/f#disposition=attachment", false, "the fragment is not the query"},
        {"https://play.google.com/store/apps/details?id=x", true, "Google Play"},
        {"https://apps.apple.com/app/id1", true, "App Store"},
        {"https://APPS.APPLE.COM/app/id1", true, "host in capitals"},
        {"https://www.play.google.com.example.org/", true, "the host contains the store host"},
        {"https://google.com/play", false, "another host"},
        {"blob:https://example.org/0b3c", false, "a blob address has no host"},
        {"blob:https://example.org/downloads/0b3c", true, "its path may still match"},
        {"downloads/setup.exe", false, "not an absolute URL"},
        {"/downloads/x.zip", false, "relative addresses do not occur natively"},
        {"https://exa mple.org/setup.exe", false, "does not parse"},
        {"", false, "empty"},
    };
    // A failing case prints both its reason, through the trace, and the URL itself, so the table
    // row can be found without counting entries.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(opens_externally(c.url), c.external) << c.url;
    }
}

}  // namespace
}  // namespace tolvex::desktop
