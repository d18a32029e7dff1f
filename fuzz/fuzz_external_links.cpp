// The native form of the external-link rule on any text. (Its page form, in the bridge script, has
// no C++ counterpart to fuzz here.) The rule lower-cases every part it looks at, so ASCII case
// never changes its answer; and as it looks at the parsed URL only (besides the "mailto:" and
// "tel:" prefixes), an address and its serialization get the same answer.

#include <algorithm>
#include <cstdint>
#include <string>

#include "desktop/external_links.hpp"
#include "fuzz_support.hpp"
#include "shell/url.hpp"

namespace {

using tolvex::desktop::opens_externally;
using tolvex::fuzz::printable;

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    });
    return upper;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    const bool external = opens_externally(address);

    const std::string lower = ascii_lower(address);
    if (lower.starts_with("mailto:") || lower.starts_with("tel:")) {
        FUZZ_ASSERT(external, printable(address));
    }
    FUZZ_ASSERT(opens_externally(ascii_upper(address)) == external,
                "ASCII case changes the answer for " + printable(address));
    FUZZ_ASSERT(opens_externally(lower) == external,
                "ASCII case changes the answer for " + printable(address));

    const auto url = shell::Url::parse(address);
    if (!url.has_value()) return 0;
    const std::string& href = url.value().href();
    const bool serialized_external = opens_externally(href);
    // Leading blanks and tabs, which parsing drops, may hide a "mailto:" prefix from the raw
    // test: the serialization can be external when the text was not, never the other way.
    if (external) {
        FUZZ_ASSERT(serialized_external, printable(address) + " is external, its serialization " +
                                             printable(href) + " is not");
    }
    FUZZ_ASSERT(opens_externally(shell::Url::parse(href).value().href()) == serialized_external,
                printable(href));
    return 0;
}
