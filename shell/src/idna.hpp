#pragma once

// Private to shell_core: the URL Standard's "domain to ASCII" and the Unicode pieces it is made of.

#include <optional>
#include <string>
#include <string_view>

namespace shell::idna {

// The URL Standard's "domain to ASCII" with beStrict false: an ASCII domain is lowercased; any
// other goes through UTS 46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false and VerifyDnsLength=false, the mapping
// table being libidn2's. Returns nullopt on failure, including an empty result. Invalid UTF-8 in
// `domain` counts as U+FFFD (and so fails). Thread-safe.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// RFC 3492 Punycode of one label, without the "xn--" prefix. nullopt when the input is not valid
// Punycode (or on overflow); decoding rejects non-ASCII input and decoded non-scalar values. Both
// refuse labels longer than 4096 code points (their cost is quadratic).
std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::string_view label);

// `text` with each invalid UTF-8 sequence replaced by U+FFFD (the Encoding Standard's decoder).
bool is_valid_utf8(std::string_view text);
std::string repair_utf8(std::string_view text);

// Unicode Normalization Form C (Unicode 14.0.0 data, as libidn2 2.3.3's tables).
std::u32string to_nfc(std::u32string_view text);

}  // namespace shell::idna
