/*
 * Turns version text into numeric triples so that version comparison is by number, not by text.
 * parse_version splits on dots and hands each piece to read_piece, and is_newer compares two
 * parsed triples.
 */
#include "desktop/version.hpp"

#include <array>

namespace tolvex::desktop {

namespace {

// A piece that is empty, holds any non-digit or exceeds 4294967295 reads as 0. For example, "+7"
// gives 7 and "4294967296" gives 0.
std::uint32_t read_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{0, 0, 0};
    std::size_t index = 0;
    std::size_t start = 0;
    while (index < parts.size()) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        parts[index++] = read_piece(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return VersionTriple{parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view latest, std::string_view current) {
    return parse_version(latest) > parse_version(current);
}

}  // namespace tolvex::desktop
