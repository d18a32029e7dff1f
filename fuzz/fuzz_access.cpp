// The URL-pattern matcher and the access check over any caller. The input gives, a line each,
// a pattern, a caller's address and its window label, then a byte choosing the operation (or the
// label line itself as the operation) and whether the engine called the caller local.
//
// The access check runs over the compiled-in grants: whatever the caller, a granted remote call
// comes from the production origin, a granted call from a window the grant names, and the
// decision depends on the parsed address only. The opener's scope lets only mail, phone and
// web addresses through.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "channel.hpp"
#include "desktop/config.hpp"
#include "fuzz_support.hpp"
#include "shell/acl.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace {

using shell::Url;
using shell::UrlPattern;
using tolvex::fuzz::printable;
namespace acl = shell::acl;

// The wildcard rule, as a table over prefixes: "*" takes any run, everything else itself.
bool reference_wildcard(std::string_view pattern, std::string_view text) {
    std::vector<std::vector<bool>> can(pattern.size() + 1, std::vector<bool>(text.size() + 1));
    can[0][0] = true;
    for (std::size_t p = 1; p <= pattern.size(); ++p) {
        for (std::size_t t = 0; t <= text.size(); ++t) {
            if (pattern[p - 1] == '*') {
                can[p][t] = can[p - 1][t] || (t > 0 && can[p][t - 1]);
            } else {
                can[p][t] = t > 0 && can[p - 1][t - 1] && pattern[p - 1] == text[t - 1];
            }
        }
    }
    return can[pattern.size()][text.size()];
}

void check_pattern(std::string_view pattern_text, std::string_view address) {
    if (pattern_text.size() <= 256 && address.size() <= 256) {
        FUZZ_ASSERT(
            acl::wildcard_match(pattern_text, address) == reference_wildcard(pattern_text, address),
            printable(pattern_text) + " against " + printable(address));
    }
    const auto url = Url::parse(address);
    const auto pattern = UrlPattern::parse(pattern_text);
    if (pattern.has_value()) {
        FUZZ_ASSERT(pattern.value().text() == pattern_text, "");
        const bool by_text = pattern.value().matches(address);
        FUZZ_ASSERT(by_text == (url.has_value() && pattern.value().matches(url.value())),
                    printable(pattern_text) + " against " + printable(address));
    }
    if (!url.has_value()) return;
    // A pattern of the URL's own scheme and host matches it, whatever its path ("/*" needs one:
    // a non-special URL's path may be empty).
    for (const std::string_view path : {"", "/*"}) {
        if (!path.empty() && !url.value().pathname().starts_with('/')) continue;
        std::string own = url.value().scheme();
        own.append("://").append(url.value().host()).append(path);
        const auto own_pattern = UrlPattern::parse(own);
        if (!own_pattern.has_value()) continue;
        FUZZ_ASSERT(own_pattern.value().matches(url.value()),
                    printable(own) + " does not match " + printable(url.value().href()));
    }
}

const acl::AccessControl& access() {
    static const acl::AccessControl control = [] {
        auto created = acl::AccessControl::create(tolvex::config::grant_table());
        if (!created.has_value()) {
            tolvex::fuzz::property_failed(__FILE__, __LINE__, "the grants load",
                                          created.error().message);
        }
        return std::move(created).value();
    }();
    return control;
}

// Whether an entry of `entries` names the caller's window or web view.
bool labels_granted(const std::vector<acl::Entry>& entries, const shell::CallContext& caller) {
    return std::any_of(entries.begin(), entries.end(), [&](const acl::Entry& entry) {
        const auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& p) { return acl::wildcard_match(p, label); });
        };
        return any(entry.windows, caller.window_label) || any(entry.webviews, caller.webview_label);
    });
}

void check_access(std::string_view operation, const shell::CallContext& caller) {
    const acl::AccessControl& control = access();
    const auto decision = control.check(operation, caller);
    const std::string detail = "operation " + printable(operation) + " from " +
                               (caller.origin.local ? "local " : "remote ") +
                               printable(caller.origin.address) + " in window " +
                               printable(caller.window_label);
    const auto& allowed = control.table().allowed;
    const auto entries = std::find_if(allowed.begin(), allowed.end(),
                                      [&](const auto& named) { return named.first == operation; });
    if (!decision.has_value()) {
        FUZZ_ASSERT(decision.error().message == acl::not_allowed_error(operation), detail);
        return;
    }
    FUZZ_ASSERT(entries != allowed.end(), "granted without a grant: " + detail);
    FUZZ_ASSERT(labels_granted(entries->second, caller), "granted to another window: " + detail);
    if (caller.origin.local) return;
    const auto url = Url::parse(caller.origin.address);
    FUZZ_ASSERT(url.has_value(), "granted to an address that does not parse: " + detail);
    FUZZ_ASSERT(url.value().origin() == tolvex::config::production_origin(),
                "granted to another origin: " + detail);
    // The decision is the parsed address's, not the text's.
    shell::CallContext serialized = caller;
    serialized.origin.address = url.value().href();
    FUZZ_ASSERT(control.check(operation, serialized).has_value(), detail);
}

void check_opener_scope(std::string_view address) {
    if (!access().opener_allows(address)) return;
    const auto url = Url::parse(address);
    if (!url.has_value()) return;  // the opener parses first and refuses what does not parse
    if (url.value().href() != address) return;
    const std::string& scheme = url.value().scheme();
    FUZZ_ASSERT(scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https",
                "the opener's scope lets through " + printable(address));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvex::fuzz::Input input(data, size);
    const std::string_view pattern_text = input.line();
    const std::string_view address = input.line();
    const std::string_view label = input.line();
    const std::uint8_t choice = input.byte();

    check_pattern(pattern_text, address);

    const auto& catalogue = tolvex::config::operation_catalogue();
    const std::size_t index = (choice & 0x7F) % (catalogue.size() + 1);
    const std::string_view operation = index < catalogue.size() ? catalogue[index] : label;

    shell::CallContext caller;
    caller.window_label = std::string(label);
    caller.webview_label = std::string(label);
    caller.origin = shell::detail::origin_of(address);
    check_access(operation, caller);
    // The engine's own word on locality, whatever the address.
    caller.origin.local = (choice & 0x80) != 0;
    check_access(operation, caller);

    check_opener_scope(address);
    if (const auto url = Url::parse(address); url.has_value())
        check_opener_scope(url.value().href());
    return 0;
}
