#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace tolvex::desktop {

// The product version, the one constant that the user agent, the bridge script, the desktop
// descriptor and the update check use.
inline constexpr std::string_view kVersionText = "1.0.1";

struct VersionTriple {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

// Reads a version text as major.minor.patch. Never fails: a piece that is not an optional "+"
// followed by ASCII digits within 32 bits counts as 0, a missing piece as 0, extra pieces are
// ignored, and nothing is trimmed.
VersionTriple parse_version(std::string_view text);

// True when `latest` reads as a greater triple than `current`.
bool is_newer(std::string_view latest, std::string_view current);

}  // namespace tolvex::desktop
