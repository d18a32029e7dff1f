/*
 * Decides whether a page's command call may run, from the grant table the build compiled in.
 * create() parses the URL pattern of each non-local grant once, so check() only has to match: it
 * looks at the operation's allowed entries, then its denied ones. For each entry it compares the
 * caller's reported origin, then its window or web view label, using `*` wildcards. opener_allows
 * uses the same wildcards on the opener component's scope.
 */
#include "shell/acl.hpp"

#include <algorithm>

namespace shell::acl {

// The text is the same for a missing grant and a matching denial, so the answer does not reveal
// which one applied.
std::string not_allowed_error(std::string_view operation) {
    std::string text = "Command ";
    text.append(operation).append(" not allowed by ACL");
    return text;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last star: linear in practice, no recursion.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch, the last star takes one more text byte and matching restarts just
            // after it. For pattern "a*b" and text "axb", the star takes 'x', then 'b' matches and
            // the pattern is used up, so the result is true.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Result<AccessControl> AccessControl::create(GrantTable table) {
    AccessControl control;
    control.m_table = std::move(table);
    const auto compile = [](const auto& source, auto& target) -> Result<void> {
        for (const auto& [operation, entries] : source) {
            auto& compiled = target[operation];
            for (const Entry& entry : entries) {
                Compiled c{entry, std::nullopt};
                if (!entry.context.local) {
                    auto pattern = UrlPattern::parse(entry.context.url_pattern);
                    // One pattern that does not parse fails the whole table, so no grant is
                    // silently dropped.
                    if (!pattern.has_value()) return pattern.error();
                    c.pattern = std::move(pattern).value();
                }
                compiled.push_back(std::move(c));
            }
        }
        return ok();
    };
    if (auto r = compile(control.m_table.allowed, control.m_allowed); !r.has_value()) {
        return r.error();
    }
    if (auto r = compile(control.m_table.denied, control.m_denied); !r.has_value()) {
        return r.error();
    }
    return control;
}

bool AccessControl::matches(const std::vector<Compiled>& entries, const CallContext& caller) const {
    std::optional<Url> address;
    // The address is parsed once for all entries. When it does not parse, only local entries can
    // fit.
    if (!caller.origin.local) {
        auto parsed = Url::parse(caller.origin.address);
        if (parsed.has_value()) address = std::move(parsed).value();
    }
    for (const Compiled& c : entries) {
        // A local entry fits only the shell's own content. A remote entry fits only a parsed
        // address that its pattern matches.
        const bool fits = c.entry.context.local
                              ? caller.origin.local
                              : (address.has_value() && c.pattern->matches(*address));
        if (!fits) continue;
        const auto label_matches = [](const std::vector<std::string>& patterns,
                                      const std::string& label) {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& p) { return wildcard_match(p, label); });
        };
        // One label is enough: the entry fits when any of its window patterns or any of its web
        // view patterns matches.
        if (label_matches(c.entry.windows, caller.window_label) ||
            label_matches(c.entry.webviews, caller.webview_label)) {
            return true;
        }
    }
    return false;
}

Result<void> AccessControl::check(std::string_view operation, const CallContext& caller) const {
    const auto allowed = m_allowed.find(operation);
    // An operation with no allowed entries is refused before its denials are even looked at.
    if (allowed == m_allowed.end() || !matches(allowed->second, caller)) {
        return make_error(not_allowed_error(operation));
    }
    // A matching denial wins over any allow.
    if (const auto denied = m_denied.find(operation);
        denied != m_denied.end() && matches(denied->second, caller)) {
        return make_error(not_allowed_error(operation));
    }
    return ok();
}

bool AccessControl::opener_allows(std::string_view url) const {
    const auto scope = m_table.component_scopes.find("opener");
    // With no opener scope, or with an empty allow list, no address is allowed.
    if (scope == m_table.component_scopes.end()) return false;
    const auto any = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return wildcard_match(p, url); });
    };
    return any(scope->second.allow) && !any(scope->second.deny);
}

}  // namespace shell::acl
