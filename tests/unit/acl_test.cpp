/*
 * Tests for URL patterns, whole-text wildcards, the grant table read from configuration, and the
 * AccessControl checker built from it. UrlPattern::parse turns pattern text into a matcher that
 * compares a URL part by part: scheme, user info, host, port, path, query and fragment.
 * wildcard_match compares a pattern with '*' against a whole string. AccessControl::create must
 * succeed before check or opener_allows can be asked anything. check answers with an error whose
 * message names the refused operation. Hand-made tables show that denied entries beat allowed ones
 * and that a pattern which will not parse makes create fail.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "desktop/config.hpp"
#include "shell/url_pattern.hpp"

namespace shell::acl {
namespace {

TEST(UrlPattern, MatchesByComponent) {
    struct Case {
        std::string_view pattern;
        std::string_view url;
        bool matches;
        std::string_view why;
    };
    // The cases show several rules. Parts left out of the pattern match anything. Port 443 written
    // or left out is the same origin, in both directions. A different scheme fails even when its
    // default port is the same. Special-scheme hosts compare without case but must match whole,
    // with no subdomain and no longer suffix. Hosts of an unknown scheme like foo compare exactly.
    const Case kCases[] = {
        {"https://app.tolvex.com", "https://app.tolvex.com/", true, "the origin itself"},
        {"https://app.tolvex.com", "https://app.tolvex.com/a/b?c=d#e", true,
         "no path, query or fragment in the pattern: any"},
        {"https://app.tolvex.com/", "https://app.tolvex.com/deep/page", true, "'/' alone: any"},
        {"https://app.tolvex.com/**", "https://app.tolvex.com/", true, "wildcards match nothing"},
        {"https://app.tolvex.com/**", "https://app.tolvex.com/x/y?q#h", true, "any path"},
        {"https://app.tolvex.com", "http://app.tolvex.com/", false, "another scheme"},
        {"https://app.tolvex.com", "wss://app.tolvex.com/", false, "another scheme, same port"},
        {"https://app.tolvex.com", "https://app.tolvex.com:8443/", false, "another port"},
        {"https://app.tolvex.com", "https://app.tolvex.com:443/", true, "the default port"},
        {"https://app.tolvex.com:443", "https://app.tolvex.com/", true, "default port written"},
        {"https://app.tolvex.com", "https://x.app.tolvex.com/", false, "a subdomain"},
        {"https://app.tolvex.com", "https://app.tolvex.com.evil.org/", false, "a longer host"},
        {"https://app.tolvex.com", "https://APP.Tolvex.COM/", true, "hosts are case-insensitive"},
        {"https://app.tolvex.com", "https://user:pw@app.tolvex.com/", true,
         "user info is not given in the pattern"},
        {"https://u@app.tolvex.com", "https://app.tolvex.com/", false, "user info given"},
        {"https://127.0.0.1:4443", "https://127.0.0.1:4443/x", true, "address and port"},
        {"https://127.0.0.1:4443", "https://127.0.0.1/x", false, "the port is required"},
        {"https://*.example.org", "https://a.example.org/", true, "host wildcard"},
        {"https://app.tolvex.com/docs/*", "https://app.tolvex.com/docs/a", true, "path wildcard"},
        {"https://app.tolvex.com/docs/*", "https://app.tolvex.com/other", false, "path literal"},
        {"https://app.tolvex.com/p?x=1", "https://app.tolvex.com/p?x=1", true, "query literal"},
        {"https://app.tolvex.com/p?x=1", "https://app.tolvex.com/p?x=2", false, "query differs"},
        {"https://app.tolvex.com/p#top", "https://app.tolvex.com/p", false, "fragment given"},
        {"https://app.tolvex.com", "not a url", false, "unparsable address"},
        {"HTTPS://App.Tolvex.com", "https://app.tolvex.com/", true, "special: any case"},
        {"*://App.Tolvex.com", "https://app.tolvex.com/", true, "may be special: any case"},
        {"foo://AB", "foo://AB/x", true, "an opaque host keeps its case"},
        {"foo://ab", "foo://AB/x", false, "opaque hosts compare exactly"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto pattern = UrlPattern::parse(c.pattern);
        // ASSERT ends the test here, so value() is reached only for a pattern that parsed.
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        EXPECT_EQ(pattern.value().matches(c.url), c.matches) << c.pattern << " vs " << c.url;
    }
}

TEST(UrlPattern, RefusesSyntaxItCannotRead) {
    // Each text must be refused: a host with no scheme, a scheme with no host, named and grouped
    // path syntax, braces, a '+' quantifier, a non-numeric port, and a path with no origin.
    for (const char* text : {"app.tolvex.com", "https://", "https://:id/x", "https://h/(a|b)",
                             "https://h/{x}?", "https://h/a+", "https://h:port/", "/**"}) {
        EXPECT_FALSE(UrlPattern::parse(text).has_value()) << text;
    }
}

TEST(Wildcard, WholeText) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    // '*' matches any run of characters, including none, and the whole text must match, with case
    // kept. For example, "a*b*c" matches "aXbYbZc" because the second '*' can cover "YbZ". The
    // last case has many x's that '*' could stop at, but none is followed by the end of the text,
    // so every choice must be tried and rejected.
    const Case kCases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"ma*", "main", true},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"https://*", "https://", true},
        {"https://*", "HTTPS://x", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*x", "xxxxxxxxxxy", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(GrantTable, ResolvedFromTheGrantsInForce) {
    // These counts and orders fix the configured grants, so any change to the grants must change
    // these numbers too. All 94 operations have the same four entries.
    const GrantTable table = tolvex::config::grant_table();
    EXPECT_EQ(table.allowed.size(), 94u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.operation_scopes.empty());
    const std::string origin(tolvex::config::production_origin());
    // allowed is a sequence of pairs, not a map, so a repeated name would stay in the list.
    // Checking the set's size against 94 below proves each name appears once.
    std::set<std::string> names;
    for (const auto& [name, entries] : table.allowed) {
        SCOPED_TRACE(name);
        names.insert(name);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_TRUE(entries[0].context.local);
        EXPECT_TRUE(entries[1].context.local);
        EXPECT_FALSE(entries[2].context.local);
        EXPECT_EQ(entries[2].context.url_pattern, origin);
        EXPECT_FALSE(entries[3].context.local);
        EXPECT_EQ(entries[3].context.url_pattern, origin + "/**");
        for (const Entry& e : entries) {
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_FALSE(e.scope.has_value());
        }
    }
    EXPECT_EQ(names.size(), 94u) << "no operation twice";
    // The first and last names pin the order in which the configuration lists the operations.
    EXPECT_EQ(table.allowed.front().first, "app.getName");
    EXPECT_EQ(table.allowed.back().first, "opener.revealItemInDir");
    for (const char* refused :
         {"window.setTitle", "window.close", "opener.openPath", "webview.create", "app.hide"}) {
        EXPECT_EQ(names.count(refused), 0u) << refused;
    }
    ASSERT_EQ(table.component_scopes.count("opener"), 1u);
    const Scope& opener = table.component_scopes.at("opener");
    // The configured allow list holds each of the four schemes twice. OpenerAllowList checks that
    // the doubling changes no answer.
    EXPECT_EQ(opener.allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*", "mailto:*",
                                        "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());

    // Refused operations are still in the catalogue, so they get the access error.
    const auto& catalogue = tolvex::config::operation_catalogue();
    // Equal sizes of the set and the catalogue prove the catalogue names no operation twice.
    const std::set<std::string_view> all(catalogue.begin(), catalogue.end());
    EXPECT_EQ(all.size(), catalogue.size());
    for (const char* known : {"window.setTitle", "opener.openPath", "app.getName"}) {
        EXPECT_EQ(all.count(known), 1u) << known;
    }
}

// Gives the window and the web view the same label. The default "main" is the only window the
// configured grants name.
CallContext caller(bool local, std::string address, const std::string& window = "main") {
    return CallContext{window, window, CallOrigin{local, std::move(address)}};
}

TEST(AccessControl, ChecksOperationOriginAndWindow) {
    auto control = AccessControl::create(tolvex::config::grant_table());
    ASSERT_TRUE(control.has_value());
    const std::string origin(tolvex::config::production_origin());
    struct Case {
        std::string_view operation;
        CallContext caller;
        bool allowed;
        std::string_view why;
    };
    const Case kCases[] = {
        {"app.getName", caller(true, ""), true, "local content"},
        {"app.getName", caller(false, origin + "/"), true, "the production origin"},
        {"window.innerSize", caller(false, origin + "/a/b?c#d"), true, "any path, query, hash"},
        {"app.getName", caller(false, "http" + origin.substr(5) + "/"), false, "plain http"},
        {"app.getName", caller(false, "https://evil.example/"), false, "another host"},
        {"app.getName", caller(true, "", "other"), false, "another window"},
        {"window.setTitle", caller(true, ""), false, "not allowed for anyone"},
        {"opener.openPath", caller(false, origin + "/"), false, "not allowed for anyone"},
        {"nothing.here", caller(true, ""), false, "unknown operation"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto result = control.value().check(c.operation, c.caller);
        EXPECT_EQ(result.has_value(), c.allowed) << c.operation;
        if (!result.has_value()) {
            EXPECT_EQ(result.error().message,
                      "Command " + std::string(c.operation) + " not allowed by ACL");
        }
    }
}

TEST(AccessControl, EveryAllowedOperationForLocalContentAndTheOriginOnly) {
    auto control = AccessControl::create(tolvex::config::grant_table());
    ASSERT_TRUE(control.has_value());
    const std::string origin(tolvex::config::production_origin());
    const std::string host = origin.substr(std::string_view("https://").size());
    const CallContext allowed_callers[] = {caller(true, ""), caller(false, origin + "/"),
                                           caller(false, origin + "/deep/path?q=1#frag")};
    const CallContext refused_callers[] = {
        caller(false, "http://" + host + "/"), caller(false, origin + ":1/"),
        caller(false, "https://sub." + host + "/"), caller(false, "app://localhost/"),
        caller(true, "", "secondary")};
    // Iterates the table the control kept, not a new copy of the configuration, so this also
    // covers what create stored.
    for (const auto& [operation, entries] : control.value().table().allowed) {
        SCOPED_TRACE(operation);
        for (const auto& c : allowed_callers) {
            EXPECT_TRUE(control.value().check(operation, c).has_value()) << c.origin.address;
        }
        for (const auto& c : refused_callers) {
            EXPECT_FALSE(control.value().check(operation, c).has_value())
                << c.origin.address << " " << c.window_label;
        }
    }
}

TEST(AccessControl, DeniedEntriesWinAndWindowPatternsUseWildcards) {
    GrantTable table;
    // Entry fields in order are: the context (local flag and URL pattern), window patterns,
    // web-view patterns, and scope. local_any grants local content in any window matching
    // "dialog-*".
    const Entry local_any{{true, {}}, {"dialog-*"}, {}, std::nullopt};
    const Entry remote{{false, "https://h.example"}, {}, {"side"}, std::nullopt};
    table.allowed = {{"app.getName", {local_any, remote}}};
    table.denied = {
        {"app.getName", {Entry{{false, "https://h.example/private/*"}, {"*"}, {}, {}}}}};
    auto control = AccessControl::create(table);
    ASSERT_TRUE(control.has_value());
    EXPECT_TRUE(control.value().check("app.getName", caller(true, "", "dialog-1")).has_value());
    EXPECT_FALSE(control.value().check("app.getName", caller(true, "", "main")).has_value());
    // The window is "main", which remote does not list, yet remote's web-view list names "side",
    // so the call is allowed through the web-view label.
    CallContext side{"main", "side", {false, "https://h.example/x"}};
    EXPECT_TRUE(control.value().check("app.getName", side).has_value()) << "web-view pattern";
    // The remote entry still matches, since its pattern has no path, but the denied entry wins.
    side.origin.address = "https://h.example/private/x";
    EXPECT_FALSE(control.value().check("app.getName", side).has_value()) << "denied";

    // Swaps remote's pattern for one UrlPattern refuses, so a bad pattern is caught at create time
    // and not at check.
    table.allowed[0].second[1].context.url_pattern = "https://h/(x)";
    EXPECT_FALSE(AccessControl::create(table).has_value()) << "unreadable pattern";
}

TEST(AccessControl, OpenerAllowList) {
    auto control = AccessControl::create(tolvex::config::grant_table());
    ASSERT_TRUE(control.has_value());
    GrantTable once = tolvex::config::grant_table();
    // The configuration lists the four schemes and then repeats them, so keeping the first four
    // leaves each pattern once.
    auto& allow = once.component_scopes["opener"].allow;
    allow.resize(4);  // each entry listed once
    auto single = AccessControl::create(once);
    ASSERT_TRUE(single.has_value());
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case kCases[] = {
        {"mailto:a@b.c", true},
        {"tel:+34600", true},
        {"http://x", true},
        {"https://x/y", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"HTTPS://x", false},
        {"javascript:alert(1)", false},
        {"ftp://x", false},
        {" https://x", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(control.value().opener_allows(c.url), c.allowed) << c.url;
        EXPECT_EQ(single.value().opener_allows(c.url), c.allowed) << "doubled entries: " << c.url;
    }
}

}  // namespace
}  // namespace shell::acl
