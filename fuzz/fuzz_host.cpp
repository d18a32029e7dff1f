// Host parsing and IDNA: "domain to ASCII", Punycode, normalization and UTF-8 repair on any
// bytes, and the host of special and non-special URLs. A host the parser gives must read back as
// itself, and a domain's ASCII form must come back from its Unicode form.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "idna.hpp"
#include "shell/url.hpp"

namespace {

using tolvex::fuzz::printable;
namespace idna = shell::idna;

// Works byte by byte: any byte with the top bit set counts as non-ASCII, so UTF-8 input needs no
// decoding.
bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Plain UTF-8 encoding in one to four bytes by range. For example, U+00E9 becomes 0xC3 0xA9:
// 0xE9>>6 = 3 gives 0xC3, and 0xE9&0x3F = 0x29 gives 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    const auto v = static_cast<std::uint32_t>(cp);
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

// The Unicode form of an ASCII domain the non-ASCII path made: every "xn--" label decoded.
std::string to_unicode(std::string_view ascii) {
    std::string out;
    std::size_t start = 0;
    // Splits on every dot and writes empty labels as they are, so "a..b" keeps both dots in its
    // output.
    while (true) {
        const std::size_t dot = ascii.find('.', start);
        const std::string_view label =
            ascii.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.starts_with("xn--")) {
            // Drops the four-character "xn--" prefix before decoding. A failed decode is a
            // property failure, because the text came from domain_to_ascii.
            const auto decoded = idna::punycode_decode(label.substr(4));
            FUZZ_ASSERT(decoded.has_value(),
                        "a label of the result is not Punycode: " + printable(ascii));
            for (const char32_t cp : *decoded) append_utf8(out, cp);
        } else {
            out.append(label);
        }
        if (dot == std::string_view::npos) break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

void check_domain_to_ascii(std::string_view domain) {
    const auto ascii = idna::domain_to_ascii(domain);
    if (!ascii.has_value()) return;
    const std::string detail = printable(domain) + " -> " + printable(*ascii);
    // A successful result must be non-empty, pure ASCII, free of uppercase letters, and unchanged
    // by a second conversion.
    FUZZ_ASSERT(!ascii->empty(), detail);
    FUZZ_ASSERT(is_ascii(*ascii), detail);
    for (const char c : *ascii) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'), detail);
    FUZZ_ASSERT(idna::domain_to_ascii(*ascii) == ascii, detail);
    // Only non-ASCII input takes the round trip through to_unicode; ASCII input is covered by the
    // idempotence test above.
    if (!is_ascii(domain)) {
        // Every label was checked and converted: the Unicode form maps to the same name.
        const std::string unicode = to_unicode(*ascii);
        const auto back = idna::domain_to_ascii(unicode);
        FUZZ_ASSERT(back == ascii, detail + " -> " + printable(unicode) + " -> " +
                                       (back ? printable(*back) : std::string("failure")));
    }
}

// The URL parser's host, special and opaque: it must read back unchanged.
void check_url_host(std::string_view host) {
    // Covers two special schemes, file with its own empty-host and localhost handling, and a
    // non-special scheme whose host is opaque.
    for (const std::string_view scheme : {"http://", "ws://", "file://", "foo://"}) {
        std::string text(scheme);
        text.append(host).append("/");
        const auto url = shell::Url::parse(text);
        if (!url.has_value()) continue;
        const std::string& hostname = url.value().hostname();
        const std::string detail = printable(text) + " -> " + printable(hostname);
        for (const char c : hostname) {
            FUZZ_ASSERT(c > 0x20 && c < 0x7F, detail);
        }
        // The opaque host of the non-special scheme keeps its case, so only the other three
        // schemes must be lowercase.
        if (scheme != "foo://") {
            for (const char c : hostname) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'), detail);
        }
        if (hostname.empty()) continue;  // file: with an empty host or localhost
        std::string again_text(scheme);
        again_text.append(hostname).append("/");
        const auto again = shell::Url::parse(again_text);
        FUZZ_ASSERT(again.has_value(), detail + " does not parse again");
        FUZZ_ASSERT(again.value().hostname() == hostname,
                    detail + " -> " + printable(again.value().hostname()));
    }
}

// Three bytes a code point, folded onto the scalar values.
std::u32string code_points(std::string_view bytes) {
    std::u32string out;
    // Trailing bytes that do not fill a group of three are ignored, so seven bytes give two code
    // points.
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                              << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        // Folds the value into 0..0x10FFFF. Surrogates then move down by 0x800, for example 0xD800
        // to 0xD000, so every value is a scalar value.
        v %= 0x110000;
        if (v >= 0xD800 && v <= 0xDFFF) v -= 0x800;
        out += static_cast<char32_t>(v);
    }
    return out;
}

void check_punycode_and_nfc(std::string_view bytes) {
    const std::u32string label = code_points(bytes);
    // The encoder may refuse a label; the round trip is checked only when encoding succeeds.
    const auto encoded = idna::punycode_encode(label);
    if (encoded.has_value()) {
        FUZZ_ASSERT(is_ascii(*encoded), printable(*encoded));
        const auto decoded = idna::punycode_decode(*encoded);
        FUZZ_ASSERT(decoded == label, "Punycode does not round-trip: " + printable(*encoded));
    }
    // Treats the raw bytes as Punycode. After re-encoding, it compares the decodings rather than
    // the encoded text.
    const auto decoded = idna::punycode_decode(bytes);
    if (decoded.has_value()) {
        const auto reencoded = idna::punycode_encode(*decoded);
        FUZZ_ASSERT(reencoded.has_value(), printable(bytes));
        FUZZ_ASSERT(idna::punycode_decode(*reencoded) == decoded, printable(bytes));
    }
    const std::u32string nfc = idna::to_nfc(label);
    // Normalizing an NFC result again must change nothing.
    FUZZ_ASSERT(idna::to_nfc(nfc) == nfc, "NFC is not idempotent on " + printable(bytes));
}

void check_utf8_repair(std::string_view bytes) {
    const std::string repaired = idna::repair_utf8(bytes);
    FUZZ_ASSERT(idna::is_valid_utf8(repaired), printable(bytes));
    // Repair must give valid UTF-8, leave valid input unchanged, and change any invalid input.
    FUZZ_ASSERT(idna::is_valid_utf8(bytes) == (repaired == bytes), printable(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every check receives the whole input.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_domain_to_ascii(bytes);
    check_url_host(bytes);
    check_punycode_and_nfc(bytes);
    check_utf8_repair(bytes);
    return 0;
}
