// The URL Standard's basic URL parser (without state override), host parser, serializer and the
// getters of its API. Validation errors that are not failures are not reported.
//
// The input is processed as UTF-8 bytes: every character the state machine reacts to is ASCII,
// and a non-ASCII code point is percent-encoded as its UTF-8 bytes by every percent-encode set,
// so byte and code point processing agree once invalid UTF-8 has been replaced by U+FFFD.

#include "shell/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "idna.hpp"

namespace shell {
namespace {

// ---- Percent-encoding -------------------------------------------------------------------------

// A set of ASCII bytes as a bitmap.
struct AsciiSet {
    // Bit c of low stands for byte c and bit c-64 of high for byte c; '#' (0x23) is bit 35 of low
    // and '[' (0x5B) is bit 27 of high.
    std::uint64_t low = 0;   // bytes 0x00-0x3F
    std::uint64_t high = 0;  // bytes 0x40-0x7F

    constexpr bool has(unsigned char c) const {
        if (c >= 0x80) return false;
        return c < 64 ? ((low >> c) & 1u) != 0 : ((high >> (c - 64)) & 1u) != 0;
    }
};

// Returns a widened copy, so each set below is built at compile time from the one before it plus
// its extra bytes.
constexpr AsciiSet add(AsciiSet set, std::string_view chars) {
    for (char ch : chars) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 64) {
            set.low |= std::uint64_t{1} << c;
        } else {
            set.high |= std::uint64_t{1} << (c - 64);
        }
    }
    return set;
}

// A percent-encode set: its ASCII bytes, and every non-ASCII byte.
using EncodeSet = AsciiSet;

// Non-ASCII bytes are in every set, which is how the UTF-8 bytes C3 A9 become "%C3%A9" whatever
// the set.
constexpr bool in_set(const EncodeSet& set, unsigned char c) { return c >= 0x80 || set.has(c); }

// Bytes 0x00 to 0x1F fill the low 32 bits of low, and DEL (0x7F) is bit 63 of high.
constexpr EncodeSet kC0ControlSet{0xFFFFFFFFu, std::uint64_t{1} << (0x7F - 64)};
constexpr EncodeSet kFragmentSet = add(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = add(kC0ControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = add(kQuerySet, "'");
// The sets are nested: every byte the query set encodes, the path set encodes too, and the
// userinfo and component sets grow from the path set in turn.
constexpr EncodeSet kPathSet = add(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = add(kPathSet, "/:;=@[\\]|");
constexpr EncodeSet kComponentSet = add(kUserinfoSet, "$%&+,");

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes one byte, as %XX in uppercase hex when the set holds it: 0x20 gives "%20".
inline void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
    if (in_set(set, c)) {
        out += '%';
        out += kHexUpper[c >> 4];
        out += kHexUpper[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

// Copies each run of unencoded bytes with a single append; plain marks where the current run
// begins.
void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
    std::size_t plain = 0;  // start of the run not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!in_set(set, c)) continue;
        out.append(text, plain, i - plain);
        append_encoded(out, c, set);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Either hex case decodes, so "%41" becomes "A"; a '%' without two hex digits after it is copied
// as is, so "%4g" stays unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- Character classes ------------------------------------------------------------------------

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Bytes that may never appear in any host, opaque or not; the domain check below forbids more.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Adds the remaining C0 controls, '%' and DEL. It is applied to the ASCII form after IDNA, so a
// percent left over after decoding fails the host.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Schemes ------------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    // These six schemes get hosts checked through IDNA and IPv4, and treat '\\' like '/'. All of
    // them except file need a non-empty host.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- Windows drive letters and dot segments --------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    // '|' is accepted as the second character, so "c|" is a drive letter, but only "c:" is a
    // normalized one.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The drive letter must end the text or be followed by '/', '\\', '?' or '#': "c:/x" starts with
// one, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The second argument must already be lowercase; only ASCII letters of the first are folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Percent-encoded dots count as dots, so "%2E%2e" is a double-dot segment just like "..".
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// ---- IPv4 ---------------------------------------------------------------------------------------

constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 33;

// The IPv4 number parser; values past 2^32 are clamped (they fail later all the same).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // "0x" or "0X" selects hex, a leading 0 selects octal, and anything else is decimal: "0x7f" is
    // 127 and "010" is 8. A bare "0x" leaves no digits and gives 0.
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int digit = -1;
        if (radix == 16) {
            digit = hex_value(c);
        } else if (c >= '0' && c < static_cast<char>('0' + radix)) {
            digit = c - '0';
        }
        if (digit < 0) return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(digit);
        // Clamping keeps the multiplication from overflowing on long inputs, and the clamped value
        // is above every limit parse_ipv4 accepts, so it still fails there.
        if (value > kIpv4Overflow) value = kIpv4Overflow;
    }
    return value;
}

// Decides whether a host is taken as IPv4. The last dot-separated label, after one trailing dot is
// dropped, must be all decimal digits or parse as an IPv4 number: "a.0x1f" passes, "example.com"
// does not.
bool ends_in_a_number(std::string_view s) {
    if (s.empty()) return false;
    if (s.back() == '.') s.remove_suffix(1);  // the last item is empty: drop it (size > 1)
    const std::size_t dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Takes up to four parts. Each part before the last must be at most 255, and the last fills the
// remaining bytes. For "127.1" the count is 2, so the last part may reach 2^24-1, and the address
// is (127 << 24) + 1, which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        // A fifth part is rejected before it is parsed, so "1.2.3.4.5" fails.
        if (count == 4) return std::nullopt;
        const auto number =
            parse_ipv4_number(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// Four decimal bytes, most significant first.
std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFFu);
        if (shift > 0) out += '.';
    }
    return out;
}

// ---- IPv6 ---------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Pieces are filled from the left. compress records the piece index at which "::" was seen, and a
// dotted decimal tail fills two pieces.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    // A leading colon must begin "::": ":1::" fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is rejected.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits make a piece; a fifth leaves the pointer on a hex digit, which
        // the checks below reject.
        while (length < 4 && is_hex(at(p))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin an IPv4 tail. The pointer goes back over them so
        // they are read again as decimal, and at most six pieces may come before the tail so that
        // it fits in the last two.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1::2:", fails.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces read after "::" to the end, leaving zeros between. For "1::2", 1 goes into
    // address[0], the "::" skips piece 1 and sets compress to 2, and 2 lands in address[2], so
    // piece ends at 3. One swap then moves it to address[7], giving 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The strict > keeps the first of equally long runs: for 1:0:0:2:0:0:3:4 the run at index
        // 1 is compressed, giving [1::2:0:0:3:4].
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    constexpr char kHexLower[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // At index 0 both colons are written here; elsewhere the colon after the previous
            // piece supplies the first, which gives [::1] and [1::].
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const std::uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xFu;
            // The shift == 0 case makes a zero piece print as "0"; digits are lowercase with no
            // leading zeros.
            if (digit != 0 || started || shift == 0) {
                out += kHexLower[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- Hosts --------------------------------------------------------------------------------------

// The host parser; the result is the host serialized.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // A bracketed host is IPv6 for special and opaque hosts alike, and its serialized form keeps
    // the brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    // Opaque hosts are neither decoded nor run through IDNA. Forbidden host bytes fail, so "a b"
    // fails on its space, and only C0 controls, DEL and non-ASCII bytes are percent-encoded.
    if (is_opaque) {
        std::string out;
        out.reserve(input.size());
        for (char c : input) {
            const auto b = static_cast<unsigned char>(c);
            if (is_forbidden_host_code_point(b)) return std::nullopt;
            append_encoded(out, b, kC0ControlSet);
        }
        return out;
    }
    // Special URLs never get here with an empty host.
    std::string decoded;
    std::string_view domain = input;
    // Percent-decoding comes before IDNA, so "ex%61mple.com" is read as "example.com".
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    auto ascii = idna::domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii;
}

// Repairs invalid UTF-8 (as the conversion to a scalar value string before parsing would), then
// removes leading and trailing C0 control or space and every ASCII tab or newline. Returns a view
// of `input` itself when there is nothing to repair or remove, else of `storage`.
std::string_view preprocess(std::string_view input, std::string& storage) {
    // Repair runs first so that trimming and filtering work on valid UTF-8.
    if (!idna::is_valid_utf8(input)) {
        storage = idna::repair_utf8(input);
        input = storage;
    }
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);
    const auto tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    if (std::any_of(input.begin(), input.end(), tab_or_newline)) {
        std::string kept;
        kept.reserve(input.size());
        for (char c : input) {
            if (!tab_or_newline(c)) kept += c;
        }
        // kept is built in full before it replaces storage, because input may still be viewing
        // storage at this point.
        storage = std::move(kept);
        input = storage;
    }
    return input;
}

// ASCII bytes at which a state that collects a run of bytes must look again.
constexpr AsciiSet kAuthorityStops = add({}, "@/?#");
// Stop sets for take_run: each holds the bytes its state must look at one by one, and take_run
// adds the backslash for special URLs.
constexpr AsciiSet kHostStops = add({}, ":[]/?#");
constexpr AsciiSet kPathStops = add({}, "/?#");
// Space is a stop because OpaquePath decides by itself how to write each space.
constexpr AsciiSet kOpaquePathStops = add({}, "#? ");

// One value for each state of the basic URL parser; run() switches on it for every byte, and then
// once more for kEof.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// What Parser::at returns for any position outside the input; each state sees it once at the end,
// so it can finish its buffer.
constexpr int kEof = -1;

}  // namespace

// ---- The basic URL parser -----------------------------------------------------------------------

struct Url::Parser {
    // base may be null. Each state that reads it either checks it first or, as with Relative and
    // RelativeSlash, is reached only after a check has found a base.
    Parser(std::string_view raw, const Url* base_url)
        : input(preprocess(raw, storage)), base(base_url) {}

    Result<Url> run();

    bool special() const { return special_scheme; }
    // special_scheme caches whether the scheme is special, so the checks made on every byte need
    // no string comparisons.
    void set_scheme(std::string scheme) {
        url.m_scheme = std::move(scheme);
        special_scheme = is_special_scheme(url.m_scheme);
    }
    // Takes the run of bytes from the pointer on up to the first of `stops` after it (or a
    // backslash, when the URL is special), leaving the pointer on the run's last byte: a state
    // that only collects such bytes can take them at once.
    std::string_view take_run(const AsciiSet& stops) {
        const auto here = static_cast<std::size_t>(pointer);
        std::size_t end = here + 1;
        while (end < input.size()) {
            const auto c = static_cast<unsigned char>(input[end]);
            if (stops.has(c) || (special_scheme && c == '\\')) break;
            ++end;
        }
        // The loop's ++pointer then lands on the stop byte. From the 'a' of "ab/c" the run is
        // "ab", and pointer ends on 'b'.
        pointer = static_cast<std::ptrdiff_t>(end) - 1;
        return input.substr(here, end - here);
    }
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input.size()
                   ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // The bytes after the pointer, for looking ahead without moving it.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer + 1);
        return next < input.size() ? input.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer);
        return here < input.size() ? input.substr(here) : std::string_view();
    }
    // Drops the last segment, except a lone normalized drive letter in a file URL, so ".." cannot
    // climb above "c:".
    void shorten_path() {
        auto& path = url.m_path;
        if (url.m_scheme == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }
    // Copies credentials, host and port but not path or query, which each caller sets for its own
    // case.
    void copy_authority_from_base() {
        url.m_username = base->m_username;
        url.m_password = base->m_password;
        url.m_host = base->m_host;
        url.m_port = base->m_port;
    }

    std::string storage;  // declared before `input`, which may view it
    const std::string_view input;
    const Url* base;
    // The URL being built; serialize fills its href once the loop ends.
    Url url;
    State state = State::SchemeStart;
    // Index of the byte being handled. A state hands the same byte to the next state by stepping
    // back (--pointer), since the for loop then advances it again.
    std::ptrdiff_t pointer = 0;
    // Collects the text of a scheme, authority, host, port or path segment until its state ends
    // it.
    std::string buffer;
    // Set at the first '@'. Each later '@' puts "%40" in front of the chunk before it, so only the
    // last '@' ends the credentials.
    bool at_sign_seen = false;
    // Lets a ':' inside "[...]" belong to an IPv6 host instead of starting a port.
    bool inside_brackets = false;
    // The first ':' in the credentials separates username from password; later colons are encoded
    // into the password as "%3A".
    bool password_token_seen = false;
    bool special_scheme = false;
};

Result<Url> Url::Parser::run() {
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    // One step per byte and then a kEof step. The loop ends once pointer reaches the input's
    // length, unless a state stepped back, which hands kEof to the next state as well.
    for (;; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    // Schemes are lowercased as they are read: "HTTP:" becomes "http".
                    buffer += to_lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --pointer;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    // file has its own states whatever the base. A special scheme equal to the
                    // base's may be relative, as "http:foo" against an http base is; any other
                    // special scheme needs an authority.
                    if (url.m_scheme == "file") {
                        state = State::File;
                    } else if (special() && base != nullptr && base->m_scheme == url.m_scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (!remaining().empty() && remaining().front() == '/') {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.m_opaque_path = true;
                        url.m_path.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // Not a scheme after all, as with "foo/bar", or "foo" at kEof: the buffer is
                    // dropped and parsing restarts at the first byte, as input without a scheme.
                    pointer = -1;  // start over
                }
                break;

            case State::NoScheme:
                // Input without a scheme needs a base, and against a base with an opaque path only
                // a fragment is allowed: "#x" against "mailto:a" gives "mailto:a#x".
                if (base == nullptr || (base->m_opaque_path && c != '#')) {
                    return make_error("invalid URL: no scheme");
                }
                if (base->m_opaque_path && c == '#') {
                    set_scheme(base->m_scheme);
                    url.m_opaque_path = true;
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (base->m_scheme != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                // Two slashes start an authority, as in "//host"; anything else is resolved
                // against the base.
                if (c == '/' && remaining().substr(0, 1) == "/") {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Relative:
                set_scheme(base->m_scheme);
                if (c == '/' || (special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    if (c == '?') {
                        url.m_query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.m_query.reset();
                        shorten_path();
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                // A second slash starts an authority; "/x" on its own keeps the base's host and
                // replaces its path.
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    copy_authority_from_base();
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Consumes both slashes when they are present. Otherwise the byte is handed on and
                // the next state skips any slashes or backslashes, so "http:example.com" still has
                // the host example.com.
                if (c == '/' && remaining().substr(0, 1) == "/") {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    // Buffer bytes go to the username until the first ':' and to the password
                    // after it, each encoded with the userinfo set: "u:p@h" gives username "u" and
                    // password "p".
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.m_password : url.m_username,
                                       static_cast<unsigned char>(b), kUserinfoSet);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return make_error("invalid URL: credentials without a host");
                    }
                    // The pointer moves back to the start of the text collected since the last
                    // '@', so Host reads it again. For "h/x", with buffer "h" at '/', pointer
                    // drops by 2, and the loop's increment puts it on 'h'.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += take_run(kAuthorityStops);
                }
                break;

            case State::Host:
                // A ':' outside brackets ends the host and starts the port, so "[::1]:8080" keeps
                // its inner colons in the host. Special hosts go through IDNA and the IPv4 check;
                // others are opaque.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return make_error("invalid URL: missing host");
                    auto host = parse_host(buffer, !special());
                    if (!host) return make_error("invalid URL: bad host");
                    url.m_host = std::move(host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --pointer;
                    if (special() && buffer.empty()) return make_error("invalid URL: missing host");
                    auto host = parse_host(buffer, !special());
                    if (!host) return make_error("invalid URL: bad host");
                    url.m_host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    // '[' and ']' are host stops, so each one arrives here as c and updates the
                    // flag before the run after it is taken.
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += take_run(kHostStops);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            // Each digit is checked as it is added, so "65536" fails. Leading
                            // zeros pass: "0080" on http is 80, the default, so no port is kept.
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return make_error("invalid URL: bad port");
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.m_scheme) == value) {
                            url.m_port.reset();
                        } else {
                            url.m_port = value;
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    // Any other byte, such as the 'a' in "h:8a", fails the URL.
                    return make_error("invalid URL: bad port");
                }
                break;

            case State::File:
                set_scheme("file");
                // A file URL always has a host, which stays empty unless a base or the input sets
                // one.
                url.m_host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    if (c == '?') {
                        url.m_query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.m_query.reset();
                        // A relative reference that starts with a drive letter replaces the base's
                        // whole path; other input drops only the base path's last segment.
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path();
                        } else {
                            url.m_path.clear();
                        }
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->m_scheme == "file") {
                        url.m_host = base->m_host;
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            !base->m_path.empty() &&
                            is_normalized_windows_drive_letter(base->m_path[0])) {
                            url.m_path.push_back(base->m_path[0]);
                        }
                    }
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        state = State::Path;  // the buffer becomes the first path segment
                    } else if (buffer.empty()) {
                        url.m_host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, !special());
                        if (!host) return make_error("invalid URL: bad host");
                        if (*host == "localhost") host->clear();
                        url.m_host = std::move(host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    // In special URLs, a first slash or backslash is the path's own separator and
                    // is consumed here.
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    // ".." pops a segment. At the end of the input, or before '?' or '#', an empty
                    // segment is added, so "/a/b/.." gives "/a/" rather than "/a".
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) url.m_path.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.m_path.emplace_back();
                    } else {
                        if (url.m_scheme == "file" && url.m_path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            // The first segment of a file path is written as a normalized drive
                            // letter: "c|" becomes "c:".
                            buffer[1] = ':';
                        }
                        url.m_path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.m_query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    // Bytes up to the next '/', '?' or '#' are encoded with the path set in one
                    // go; '%' is not in that set, so existing escapes are kept.
                    append_encoded(buffer, take_run(kPathStops), kPathSet);
                }
                break;

            case State::OpaquePath:
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == ' ') {
                    const std::string_view rest = remaining();
                    const bool before_query_or_fragment =
                        !rest.empty() && (rest.front() == '?' || rest.front() == '#');
                    // A space just before '?' or '#' becomes "%20" and any other stays literal:
                    // "sms:a ?b" stores "a%20" as the path and "b" as the query.
                    url.m_path[0] += before_query_or_fragment ? "%20" : " ";
                } else if (c != kEof) {
                    // Backslashes do not stop the run: an opaque path is never special.
                    append_encoded(url.m_path[0], take_run(kOpaquePathStops), kC0ControlSet);
                }
                break;

            case State::Query:
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    const auto here = static_cast<std::size_t>(pointer);
                    // The query runs to the first '#' and is encoded with one append; in special
                    // URLs "'" is encoded as well.
                    std::size_t end = input.find('#', here);
                    if (end == std::string_view::npos) end = input.size();
                    append_encoded(*url.m_query, input.substr(here, end - here),
                                   special() ? kSpecialQuerySet : kQuerySet);
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    // The fragment is the rest of the input, encoded at once; pointer then moves
                    // to the last byte, so the next step is kEof.
                    append_encoded(*url.m_fragment, input.substr(static_cast<std::size_t>(pointer)),
                                   kFragmentSet);
                    pointer = length - 1;
                }
                break;
        }
        if (pointer >= length) break;
    }
    // href is computed once, here; the getters below read the stored fields.
    url.serialize();
    return std::move(url);
}

// ---- Url ----------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
    return Parser(input, base).run();
}

// The base string is parsed with no base of its own, and its failure is reported separately from a
// failure of the input.
Result<Url> Url::parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    if (!base_url.has_value()) return make_error("invalid base URL");
    return parse(input, &base_url.value());
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

void Url::serialize() {
    std::size_t size = m_scheme.size() + m_username.size() + m_password.size() + 16;
    if (m_host) size += m_host->size();
    for (const auto& segment : m_path) size += segment.size() + 1;
    if (m_query) size += m_query->size();
    if (m_fragment) size += m_fragment->size();
    std::string out;
    out.reserve(size);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += *m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        out += "/.";
    }
    append_path(out);
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    m_href = std::move(out);
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::username() const { return m_username; }

std::string Url::password() const { return m_password; }

std::string Url::host() const {
    if (!m_host) return {};
    // The parser never stores a port equal to the default, so host() shows a port only when it
    // differs from it.
    if (!m_port) return *m_host;
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(std::string()); }

std::string Url::port() const { return m_port ? std::to_string(*m_port) : std::string(); }

void Url::append_path(std::string& out) const {
    if (m_opaque_path) {
        // An opaque path is its single string, written as is with no leading slash.
        if (!m_path.empty()) out += m_path[0];
        return;
    }
    for (const auto& segment : m_path) {
        out += '/';
        out += segment;
    }
}

std::string Url::pathname() const {
    std::string out;
    append_path(out);
    return out;
}

std::string Url::search() const {
    if (!m_query || m_query->empty()) return {};
    return "?" + *m_query;
}

std::string Url::hash() const {
    if (!m_fragment || m_fragment->empty()) return {};
    return "#" + *m_fragment;
}

std::string Url::origin() const {
    if (m_scheme == "blob") {
        const auto inner = parse(pathname());
        if (inner.has_value() &&
            (inner.value().m_scheme == "http" || inner.value().m_scheme == "https")) {
            return inner.value().origin();
        }
        return "null";
    }
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" ||
        m_scheme == "ftp") {
        return m_scheme + "://" + host();
    }
    return "null";  // file: and every other scheme have an opaque origin
}

std::string Url::percent_encode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Invalid UTF-8 is repaired first, then the widest set encodes everything except letters,
    // digits and - . _ ~ ! ' ( ) *, so "a b&c" becomes "a%20b%26c".
    append_encoded(out, idna::repair_utf8(text), kComponentSet);
    return out;
}

// Only ASCII letters change; other bytes, UTF-8 included, are kept.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = to_lower(c);
    return lower;
}

}  // namespace shell
