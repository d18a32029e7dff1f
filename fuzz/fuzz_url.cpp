// The URL parser: any text, with and without a base (the first line is the base, the rest the
// input). Every parsed URL must serialize to printable ASCII, answer every getter, and parse back
// from its serialization to the same record, with or without a base.

#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "idna.hpp"
#include "shell/url.hpp"

namespace {

using shell::Url;

// Holds every getter's value and the three flags, compared as a whole by the defaulted ==, so a
// reparse that changes any one of them fails.
struct Getters {
    // Same order as kNames in describe() and as the constructor's initializer; the count, 11, has
    // to match both.
    std::array<std::string, 11> values;
    bool opaque_path = false;
    bool has_query = false;
    bool has_fragment = false;

    explicit Getters(const Url& url)
        : values{url.href(),   url.protocol(), url.username(), url.password(),
                 url.host(),   url.hostname(), url.port(),     url.pathname(),
                 url.search(), url.hash(),     url.origin()},
          opaque_path(url.has_opaque_path()),
          has_query(url.query().has_value()),
          has_fragment(url.fragment().has_value()) {}

    bool operator==(const Getters&) const = default;

    // Formats the eleven values as name="value" with printable() escaping, for failure reports;
    // the three flags are not shown.
    std::string describe() const {
        static constexpr const char* kNames[] = {"href",   "protocol", "username", "password",
                                                 "host",   "hostname", "port",     "pathname",
                                                 "search", "hash",     "origin"};
        std::string out;
        for (std::size_t i = 0; i < values.size(); ++i) {
            out.append(kNames[i]).append("=\"").append(tolvex::fuzz::printable(values[i]));
            out.append("\" ");
        }
        return out;
    }
};

// Characters allowed in a serialized scheme; there are no upper-case letters, so a parsed scheme
// must already be lower case.
bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// another_base may be null; when it is given, href is also resolved against it and must mean the
// same there.
void check_url(const Url& url, const Url* another_base) {
    const Getters getters(url);
    const std::string& href = url.href();
    const std::string detail = getters.describe();

    for (const char c : href) {
        FUZZ_ASSERT(c >= 0x20 && c < 0x7F, "href is not printable ASCII: " + detail);
    }
    const std::string& scheme = url.scheme();
    FUZZ_ASSERT(!scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z', detail);
    for (const char c : scheme) FUZZ_ASSERT(is_scheme_char(c), detail);
    FUZZ_ASSERT(url.protocol() == scheme + ":", detail);
    FUZZ_ASSERT(href.starts_with(url.protocol()), detail);
    // A non-empty search or hash must hold more than its leading mark, so a lone "?" or "#" never
    // shows in the getters.
    FUZZ_ASSERT(url.search().empty() || url.search().size() > 1, detail);
    FUZZ_ASSERT(url.hash().empty() || url.hash().size() > 1, detail);

    // The serialization is a fixed point of parsing.
    const auto again = Url::parse(href);
    // The serialization parsed with no base must give back the same getters, flags included.
    FUZZ_ASSERT(again.has_value(), "href does not parse again: " + detail);
    const Getters reparsed(again.value());
    FUZZ_ASSERT(reparsed == getters, "before: " + detail + "\n  after:  " + reparsed.describe());

    // An absolute serialization means the same whatever the base.
    for (const Url* base : {&url, another_base}) {
        // The loop tries the URL itself as base and then another_base; a null base is skipped.
        if (base == nullptr) continue;
        const auto relative = Url::parse(href, base);
        FUZZ_ASSERT(relative.has_value(), "href does not parse against a base: " + detail);
        const Getters against_base(relative.value());
        FUZZ_ASSERT(against_base == getters, "alone: " + detail + "\n  against base \"" +
                                                 tolvex::fuzz::printable(base->href()) +
                                                 "\": " + against_base.describe());
    }
}

// The characters encodeURIComponent leaves as they are: ASCII letters, digits and -._~!*'().
bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '!' || c == '*' || c == '\'' || c == '(' ||
           c == ')';
}

// Only upper-case hex digits count, so a lower-case escape such as "%2f" fails the check below.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// encodeURIComponent's output: unreserved characters and upper-case escapes of the UTF-8 bytes.
void check_component_encoding(std::string_view text) {
    const std::string encoded = Url::percent_encode_component(text);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // i + 2 < size requires both hex digits to exist after the '%'.
            FUZZ_ASSERT(
                i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0,
                "bad escape in " + tolvex::fuzz::printable(encoded));
            // For example, "%C3" gives 12 * 16 + 3 = 195, the byte 0xC3; skipping two more places
            // i on the next character.
            decoded += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        } else {
            FUZZ_ASSERT(is_unreserved(c), "unescaped byte in " + tolvex::fuzz::printable(encoded));
            decoded += c;
        }
    }
    // The comparison is with repair_utf8(text) rather than text, so input that is not valid UTF-8
    // must encode as repair_utf8 gives it.
    FUZZ_ASSERT(decoded == shell::idna::repair_utf8(text),
                "escapes do not decode to the text: " + tolvex::fuzz::printable(encoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvex::fuzz::Input input(data, size);
    // The whole input is parsed with no base first, before line() takes anything from it.
    const std::string_view whole = input.rest();

    const auto alone = Url::parse(whole);
    if (alone.has_value()) check_url(alone.value(), nullptr);

    // The first line is then the base and the rest the relative text, which may be empty.
    const std::string_view base_text = input.line();
    const std::string_view relative_text = input.rest();
    const auto base = Url::parse(base_text);
    if (base.has_value()) {
        check_url(base.value(), nullptr);
        const auto relative = Url::parse(relative_text, &base.value());
        if (relative.has_value()) check_url(relative.value(), &base.value());
        // The overload taking the base as text agrees.
        const auto by_text = Url::parse(relative_text, base_text);
        // The overload that takes the base as text must agree on success and, when both succeed,
        // on href.
        FUZZ_ASSERT(by_text.has_value() == relative.has_value(), "");
        if (by_text.has_value()) {
            FUZZ_ASSERT(by_text.value().href() == relative.value().href(), "");
        }
    } else {
        // When the base text does not parse, the text-base overload must fail whatever the
        // relative text is.
        FUZZ_ASSERT(!Url::parse(relative_text, base_text).has_value(), "a bad base was accepted");
    }

    // The relative text is encoded whatever the parses gave.
    check_component_encoding(relative_text);
    return 0;
}
