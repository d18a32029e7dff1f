/*
 * Tests the shell's URL parser three ways. Shared conformance tables (urltestdata.json,
 * toascii.json) go through Url::parse and are compared field by field with the expected values.
 * Hand-written cases cover behaviour the rest of the shell relies on. A JSON-lines file is piped
 * through the url_inspect tool. differences() is the common comparator, returning one text line
 * per mismatch. Both conformance tests exempt inputs in their known-difference sets yet report on
 * standard output when one starts passing.
 */
#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace shell {
namespace {

// ---- Conformance data (read at test time from the shared folder) ------------------------------

nlohmann::json load_conformance(const std::string& name) {
    // TOLVEX_CONFORMANCE_DIR comes from the build as a string literal, so it is joined with plain
    // concatenation.
    const std::string path = std::string(TOLVEX_CONFORMANCE_DIR) + "/url/" + name;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        // An unreadable file records a failure and yields an empty array. The test then also fails
        // its count check, since checked stays 0.
        return nlohmann::json::array();
    }
    // A malformed table makes parse throw, and the gtest runner reports the uncaught exception as
    // a failure of that test.
    return nlohmann::json::parse(in);
}

// Known differences: conformance cases our parser is known to get wrong, by input, each with its
// reason. They still run, and one that starts to pass is reported on standard output so that the
// entry can go. None at present: the UTS 46 15.1.0 table changes that Debian 12's libidn2 (2.3.3,
// Unicode 14.0.0) predates, which toascii.json exercises (U+1E9E, U+04C0, U+2183, U+2F868, U+180E,
// U+206B), are covered by kMappingOverride in shell/src/idna.cpp. A case whose expectation needs a
// character assigned after Unicode 14.0.0 would belong here.
const std::set<std::string> kKnownUrlTestDataDifferences = {};
const std::set<std::string> kKnownToAsciiDifferences = {};

std::vector<std::string> differences(const nlohmann::json& expected, const Result<Url>& got) {
    std::vector<std::string> out;
    // An absent "failure" member counts as false, so only cases that say "failure": true expect
    // rejection.
    if (expected.value("failure", false)) {
        if (got.has_value()) out.push_back("expected failure, got " + got.value().href());
        return out;
    }
    // A rejected input that should have parsed gives one line naming the wanted href and the
    // parser's message. The field checks are skipped.
    if (!got.has_value()) {
        out.push_back("expected " + expected.value("href", std::string()) + ", got failure (" +
                      got.error().message + ")");
        return out;
    }
    const Url& url = got.value();
    // Only members present in the expected object are compared. ToAscii can therefore build
    // expectations holding just host, hostname, pathname and href.
    const auto check = [&](const char* name, const std::string& actual) {
        if (!expected.contains(name)) return;
        // get<std::string> throws if the table holds a non-string for a field, which would fail
        // the whole test.
        const std::string want = expected[name].get<std::string>();
        if (want != actual)
            out.push_back(std::string(name) + ": expected " + want + ", got " + actual);
    };
    check("href", url.href());
    check("protocol", url.protocol());
    check("username", url.username());
    check("password", url.password());
    check("host", url.host());
    check("hostname", url.hostname());
    check("port", url.port());
    check("pathname", url.pathname());
    check("search", url.search());
    check("hash", url.hash());
    check("origin", url.origin());
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // Each mismatch gets its own indented line after the gtest message, so several differences
    // stay readable.
    for (const auto& line : lines) out += "\n  " + line;
    return out;
}

TEST(UrlConformance, UrlTestData) {
    const nlohmann::json cases = load_conformance("urltestdata.json");
    std::size_t checked = 0;
    std::set<std::string> known_seen;
    for (const auto& test : cases) {
        // Non-object entries in the table are comment strings.
        if (!test.is_object()) continue;  // comments
        const std::string input = test.at("input").get<std::string>();
        const nlohmann::json& base = test.at("base");
        SCOPED_TRACE("input: \"" + input + "\" base: " + (base.is_null() ? "null" : base.dump()));
        // A null base means parsing the input alone. Otherwise the base text goes through the
        // string overload, which must itself parse.
        const Result<Url> got =
            base.is_null() ? Url::parse(input) : Url::parse(input, base.get<std::string>());
        const auto diff = differences(test, got);
        ++checked;
        // Known differences still run and are counted, but never assert. A pass only prints a note
        // so the entry can be removed.
        if (kKnownUrlTestDataDifferences.count(input) != 0) {
            known_seen.insert(input);
            if (diff.empty()) std::cout << "known difference now passes: " << input << '\n';
            continue;
        }
        EXPECT_TRUE(diff.empty()) << joined(diff);
    }
    // The lower bound stops an empty or truncated table from passing with nothing checked.
    EXPECT_GT(checked, 800u);
    // Every known-difference entry must match some input, so a stale entry whose input left the
    // table fails here.
    EXPECT_EQ(known_seen.size(), kKnownUrlTestDataDifferences.size());
}

TEST(UrlConformance, ToAscii) {
    const nlohmann::json cases = load_conformance("toascii.json");
    std::size_t checked = 0;
    std::set<std::string> known_seen;
    for (const auto& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        SCOPED_TRACE("toascii input: \"" + input + "\"");
        // The input is wrapped as the host of an https URL, a special scheme, so it goes through
        // full domain-to-ASCII processing.
        const Result<Url> got = Url::parse("https://" + input + "/x");
        // A null output in the table means the host must be rejected, so the whole URL must fail.
        nlohmann::json expected = {{"failure", true}};
        if (!test.at("output").is_null()) {
            const std::string output = test.at("output").get<std::string>();
            // host equals hostname because the wrapper URL has no port.
            expected = {{"host", output},
                        {"hostname", output},
                        {"pathname", "/x"},
                        {"href", "https://" + output + "/x"}};
        }
        const auto diff = differences(expected, got);
        ++checked;
        if (kKnownToAsciiDifferences.count(input) != 0) {
            known_seen.insert(input);
            if (diff.empty()) std::cout << "known difference now passes: " << input << '\n';
            continue;
        }
        EXPECT_TRUE(diff.empty()) << joined(diff);
    }
    EXPECT_GT(checked, 80u);
    EXPECT_EQ(known_seen.size(), kKnownToAsciiDifferences.size());
}

// ---- Our own cases: what the rest of the shell relies on ------------------------------------

Url parsed(const std::string& input) {
    auto result = Url::parse(input);
    EXPECT_TRUE(result.has_value()) << input;
    // A failed parse is already recorded by EXPECT_TRUE. Returning the parse of "invalid:" gives
    // callers a Url to keep checking, which relies on that text parsing.
    if (!result.has_value()) return Url::parse("invalid:").value();
    return std::move(result).value();
}

TEST(Url, Origin) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"https://example.com:443/a?b#c", "https://example.com"},
        {"HTTPS://EXAMPLE.com", "https://example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"http://user:pass@[::1]:81/", "http://[::1]:81"},
        {"wss://h.example/socket", "wss://h.example"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example"},
        {"blob:https://app.example:8443/0c9f", "https://app.example:8443"},
        {"blob:ftp://files.example/x", "null"},
        {"blob:not a url", "null"},
        {"file:///etc/hosts", "null"},
        {"data:text/plain,hi", "null"},
        {"tolvex://app/index.html", "null"},
    };
    // The cases show the origin rules. The default port is dropped and the scheme and host are
    // lowercased, with non-ASCII hosts in punycode. blob: takes the inner URL's origin only when
    // that URL is http(s); file, data, unknown schemes and unparsable blob contents give "null".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parsed(c.input).origin(), c.origin);
    }
}

TEST(Url, OpaquePaths) {
    // The path keeps its case while the space in the query becomes %20.
    const Url mail = parsed("mailto:Someone@Example.com?subject=Hi there");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_FALSE(mail.is_special());
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.pathname(), "Someone@Example.com");
    EXPECT_FALSE(mail.host_component().has_value());
    EXPECT_EQ(mail.query(), std::optional<std::string>("subject=Hi%20there"));
    EXPECT_EQ(mail.href(), "mailto:Someone@Example.com?subject=Hi%20there");

    // The trailing space is stripped from the input before parsing, so the opaque path is just
    // "alert(1)".
    const Url js = parsed("javascript:alert(1) ");
    EXPECT_TRUE(js.has_opaque_path());
    EXPECT_EQ(js.pathname(), "alert(1)");

    // A path starting with '/' after the scheme is hierarchical even for an unknown scheme.
    EXPECT_FALSE(parsed("sc:/a/b").has_opaque_path());
    EXPECT_FALSE(parsed("https://h/").has_opaque_path());

    // Against a base with an opaque path only a fragment resolves.
    const Url base = parsed("about:blank");
    const auto fragment = Url::parse("#top", &base);
    ASSERT_TRUE(fragment.has_value());
    EXPECT_EQ(fragment.value().href(), "about:blank#top");
    // Any reference other than a bare fragment fails against an opaque-path base.
    EXPECT_FALSE(Url::parse("other", &base).has_value());
}

TEST(Url, RawQueryAndFragment) {
    const Url none = parsed("https://h.example/p");
    // query() and fragment() return nullopt when the part is absent, but the empty string when
    // only '?' or '#' is present.
    EXPECT_FALSE(none.query().has_value());
    EXPECT_FALSE(none.fragment().has_value());

    const Url empty = parsed("https://h.example/p?#");
    EXPECT_EQ(empty.query(), std::optional<std::string>(""));
    EXPECT_EQ(empty.fragment(), std::optional<std::string>(""));
    // search() and hash() flatten both cases to "", so only href and the optional accessors keep
    // "?#".
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");
    EXPECT_EQ(empty.href(), "https://h.example/p?#");

    const Url full = parsed("https://h.example/p?a b'c#d e`f");
    // In a special-scheme query the space and ' are encoded, while in the fragment the space and
    // backtick are.
    EXPECT_EQ(full.query(), std::optional<std::string>("a%20b%27c"));
    EXPECT_EQ(full.fragment(), std::optional<std::string>("d%20e%60f"));
    EXPECT_EQ(full.search(), "?a%20b%27c");
    EXPECT_EQ(full.hash(), "#d%20e%60f");

    // The special-query set adds ' only for special schemes.
    EXPECT_EQ(parsed("sc://h/?a'b").query(), std::optional<std::string>("a'b"));
}

TEST(Url, PortsAndHosts) {
    EXPECT_FALSE(parsed("https://h.example:443/").port_number().has_value());
    // The leading zero parses away, and 443 is https's default, so the port disappears from href.
    EXPECT_EQ(parsed("https://h.example:0443/").href(), "https://h.example/");
    EXPECT_EQ(parsed("https://h.example:8443/").port_number(), std::optional<std::uint16_t>(8443));
    // In IPv4 parsing, 0x7f is hex 127 and the last part fills the remaining three bytes. So 1
    // becomes 0.0.1, giving 127.0.0.1.
    EXPECT_EQ(parsed("http://0x7f.1/").hostname(), "127.0.0.1");
    // The longest run of zero groups, five here, is compressed to :: on output.
    EXPECT_EQ(parsed("http://[0:0:0:0:0:ffff:7f00:1]/").hostname(), "[::ffff:7f00:1]");
    // A localhost host in a file URL is emptied, and the drive letter's '|' becomes ':'.
    EXPECT_EQ(parsed("file://localhost/C|/x").href(), "file:///C:/x");
    // A non-special host stays percent-encoded as written.
    EXPECT_EQ(parsed("sc://%41b/").host_component(), std::optional<std::string>("%41b"));
    // A special host is percent-decoded and then lowercased: %41 is 'A', then 'a'.
    EXPECT_EQ(parsed("https://%41b.example/").hostname(), "ab.example");
    // Invalid UTF-8 becomes U+FFFD first, before tabs and newlines go.
    EXPECT_EQ(parsed("https://h.example/\xFF").pathname(), "/%EF%BF%BD");
    // Per the rule above, the lone 0xE2 becomes U+FFFD first. The tab is then removed, and 0x82
    // and 0xAC each become U+FFFD as well, giving three encoded replacements.
    EXPECT_EQ(parsed("https://h.example/\xE2\t\x82\xAC").pathname(),
              "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, Failures) {
    const auto relative = Url::parse("/no/base");
    ASSERT_FALSE(relative.has_value());
    // rfind with position 0 tests only for a prefix, so detail after "invalid URL" may vary.
    EXPECT_EQ(relative.error().message.rfind("invalid URL", 0), 0u) << relative.error().message;

    const auto bad_base = Url::parse("x", std::string_view("not a URL"));
    ASSERT_FALSE(bad_base.has_value());
    EXPECT_EQ(bad_base.error().message, "invalid base URL");

    // The list includes an empty host, a port above 65535, an unclosed IPv6 literal, a space in
    // the host, an IPv4 part of 256 and U+FFFD in the host.
    for (const char* input :
         {"https://", "https://h:65536/", "https://[::1/", "https://a b/",
          "https://xn--a.\xC3\x9F/", "http://1.2.3.256/", "https://\xEF\xBF\xBD/"}) {
        SCOPED_TRACE(input);
        const auto result = Url::parse(input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message.rfind("invalid URL", 0), 0u) << result.error().message;
    }
}

TEST(Url, RelativeResolution) {
    const Url base = parsed("https://user:pw@h.example/a/b/c?q#f");
    // Against the base, "d" replaces the last segment and "../d" climbs one level further. "%2e"
    // counts as a dot segment, and backslashes act as slashes so "\\\\other" replaces host and
    // credentials. "?z" keeps the path, "" drops only the fragment, and "sc:rel" carries its own
    // scheme and ignores the base.
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"d", "https://user:pw@h.example/a/b/d"},
        {"../d", "https://user:pw@h.example/a/d"},
        {"./%2e/../d", "https://user:pw@h.example/a/d"},
        {"\\\\other.example\\x", "https://other.example/x"},
        {"?z", "https://user:pw@h.example/a/b/c?z"},
        {"", "https://user:pw@h.example/a/b/c?q"},
        {"//other.example", "https://other.example/"},
        {"sc:rel", "sc:rel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = Url::parse(c.input, &base);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result.value().href(), c.href);
    }
}

TEST(Url, PercentEncodeComponent) {
    // Space, &, /, ?, =, #, + and % are encoded, and each byte of é is encoded separately.
    EXPECT_EQ(Url::percent_encode_component("a b&c/d?e=f#g+h%\xC3\xA9"),
              "a%20b%26c%2Fd%3Fe%3Df%23g%2Bh%25%C3%A9");
    // Letters, digits and -._~!*'() pass through unchanged.
    EXPECT_EQ(Url::percent_encode_component("AZaz09-._~!*'()"), "AZaz09-._~!*'()");
}

TEST(Url, ParsesFromManyThreads) {
    // Non-ASCII hosts share a mapping cache; parse them concurrently.
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // Each thread parses the same host 200 times and writes only its last hostname into its
        // own slot. The threads share no output, so results needs no lock.
        threads.emplace_back([t, &results] {
            std::string last;
            for (int i = 0; i < 200; ++i) {
                const auto url = Url::parse(
                    "https://\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.com/" + std::to_string(t));
                last = url.has_value() ? url.value().hostname() : "failure";
            }
            results[t] = last;
        });
    }
    // Joining every thread before reading results is what makes the slots safe to read.
    for (auto& thread : threads) thread.join();
    // All four threads must reach the same punycode, whatever order they filled the shared cache
    // in.
    for (const auto& r : results) EXPECT_EQ(r, "xn--nxasmm1c.com");
}

// ---- The url_inspect tool -----------------------------------------------------------------------

TEST(UrlInspect, AnswersEachLine) {
    // Seven input lines, one of them blank, must give six output lines. The blank line gets no
    // answer, and the bad base, the non-JSON line and the non-string input each give
    // {"failure":true}.
    const std::string in_path = ::testing::TempDir() + "url_inspect_input.jsonl";
    {
        // The inner block closes the stream so the file is flushed before the tool reads it.
        std::ofstream in(in_path);
        in << R"({"input": "https://EXAMPLE.com:443/a/../b?q#f", "base": null})" << '\n'
           << R"({"input": "../c d", "base": "http://h/a/b"})" << '\n'
           << '\n'
           << R"({"input": "x", "base": "not a url"})" << '\n'
           << "this is not JSON\n"
           << R"({"input": 5})" << '\n'
           << R"({"input": "\ud800", "base": "https://h/"})" << '\n';
    }
#ifdef _WIN32
    // cmd.exe quoting; the tool writes its standard output in text mode there, one CR LF a line.
    const std::string command =
        std::string("\"\"") + TOLVEX_URL_INSPECT + "\" < \"" + in_path + "\"\"";
    // Binary mode keeps the tool's CR LF pairs intact so the loop below can strip each CR.
    FILE* pipe = ::_popen(command.c_str(), "rb");
#else
    // Single quotes guard the tool and file paths from the POSIX shell.
    const std::string command = std::string("'") + TOLVEX_URL_INSPECT + "' < '" + in_path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
#endif
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
#ifdef _WIN32
    EXPECT_EQ(::_pclose(pipe), 0);
    // After each erase, at points at the LF, so the next search resumes past the pair just fixed.
    for (std::size_t at = output.find("\r\n"); at != std::string::npos;
         at = output.find("\r\n", at)) {
        output.erase(at, 1);
    }
#else
    // The tool must exit 0 even though some lines failed, since failures are reported per line in
    // its output.
    EXPECT_EQ(::pclose(pipe), 0);
#endif
    std::remove(in_path.c_str());

    EXPECT_EQ(output,
              R"({"href":"https://example.com/b?q#f","protocol":"https:","username":"",)"
              R"("password":"","host":"example.com","hostname":"example.com","port":"",)"
              R"("pathname":"/b","search":"?q","hash":"#f"})"
              "\n"
              R"({"href":"http://h/c%20d","protocol":"http:","username":"","password":"",)"
              R"("host":"h","hostname":"h","port":"","pathname":"/c%20d","search":"",)"
              R"("hash":""})"
              "\n"
              R"({"failure":true})"
              "\n"
              R"({"failure":true})"
              "\n"
              R"({"failure":true})"
              "\n"
              R"({"href":"https://h/%EF%BF%BD","protocol":"https:","username":"",)"
              R"("password":"","host":"h","hostname":"h","port":"","pathname":"/%EF%BF%BD",)"
              R"("search":"","hash":""})"
              "\n");
}

}  // namespace
}  // namespace shell
