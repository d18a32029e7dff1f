#include "desktop/external_links.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "shell/url.hpp"

namespace tolvex::desktop {

namespace {

// The web hosts of the two app stores.
constexpr std::array<std::string_view, 2> kStoreHosts = {"play.google.com", "apps.apple.com"};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool opens_externally(std::string_view address) {
    // The serialized components are ASCII (the parser percent-encodes and the host is in its
    // ASCII form), so ASCII lower-casing is full lower-casing here. For the raw prefix test only
    // "mailto:" and "tel:" matter, and no non-ASCII character lower-cases to one of their letters.
    const std::string lowered = shell::ascii_lower(address);
    if (lowered.starts_with("mailto:") || lowered.starts_with("tel:")) return true;

    const auto url = shell::Url::parse(address);
    if (!url.has_value()) return false;

    const std::string path = shell::ascii_lower(url.value().pathname());
    if (path.find("/downloads/") != std::string::npos) return true;
    if (ends_with(path, ".exe") || ends_with(path, ".msi")) return true;

    const auto& query = url.value().query();
    if (query.has_value() &&
        shell::ascii_lower(*query).find("disposition=attachment") != std::string::npos) {
        return true;
    }

    const std::string host = shell::ascii_lower(url.value().hostname());
    return std::any_of(kStoreHosts.begin(), kStoreHosts.end(), [&](std::string_view store) {
        return host.find(store) != std::string::npos;
    });
}

}  // namespace tolvex::desktop
