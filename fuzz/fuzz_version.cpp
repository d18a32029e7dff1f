// Version parsing and comparison on any three texts (one a line): every text reads as some
// triple, the canonical text of a triple reads back as it, and "newer" is a strict total order
// over the triples: irreflexive, antisymmetric, transitive, and total up to equal triples.

#include <cstdint>
#include <string>

#include "desktop/version.hpp"
#include "fuzz_support.hpp"

namespace {

using tolvex::desktop::is_newer;
using tolvex::desktop::parse_version;
using tolvex::desktop::VersionTriple;
using tolvex::fuzz::printable;

std::string canonical(const VersionTriple& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvex::fuzz::Input input(data, size);
    const std::string_view texts[3] = {input.line(), input.line(), input.rest()};
    VersionTriple triples[3];
    for (int i = 0; i < 3; ++i) {
        triples[i] = parse_version(texts[i]);
        FUZZ_ASSERT(parse_version(canonical(triples[i])) == triples[i], printable(texts[i]));
        FUZZ_ASSERT(!is_newer(texts[i], texts[i]), printable(texts[i]));
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            const std::string detail = printable(texts[a]) + " / " + printable(texts[b]);
            const bool ab = is_newer(texts[a], texts[b]);
            const bool ba = is_newer(texts[b], texts[a]);
            FUZZ_ASSERT(!(ab && ba), "antisymmetry: " + detail);
            FUZZ_ASSERT(ab || ba || triples[a] == triples[b], "totality: " + detail);
            FUZZ_ASSERT(ab == (triples[a] > triples[b]), detail);
            // The comparison is the triples': the canonical texts compare alike.
            FUZZ_ASSERT(is_newer(canonical(triples[a]), canonical(triples[b])) == ab, detail);
            for (int c = 0; c < 3; ++c) {
                if (ab && is_newer(texts[b], texts[c])) {
                    FUZZ_ASSERT(is_newer(texts[a], texts[c]),
                                "transitivity: " + detail + " / " + printable(texts[c]));
                }
            }
        }
    }
    return 0;
}
