#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/url_pattern.hpp"

namespace shell::acl {

// Where a grant entry applies: the shell's local content, or remote pages matching a URL pattern.
struct Context {
    bool local = false;
    std::string url_pattern;  // set when not local
};

// One way an operation is allowed (or denied), resolved from one grant.
struct Entry {
    Context context;
    std::vector<std::string> windows;   // window-label patterns, "*" wildcards
    std::vector<std::string> webviews;  // web-view-label patterns
    std::optional<std::size_t> scope;   // index into GrantTable::operation_scopes
};

struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The grants in force, resolved at build time. Operation names are "module.operation"; the
// allowed list keeps the catalogue's order.
struct GrantTable {
    std::vector<std::pair<std::string, std::vector<Entry>>> allowed;
    std::vector<std::pair<std::string, std::vector<Entry>>> denied;
    std::vector<Scope> operation_scopes;
    std::map<std::string, Scope> component_scopes;  // e.g. "opener": URL wildcard allow list
};

// "Command <name> not allowed by ACL"
std::string not_allowed_error(std::string_view operation);

// Whole-text wildcard match: "*" stands for any run of characters, everything else is literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The check before every shell operation, over a table whose URL patterns were parsed once.
// Immutable after create(); thread-safe.
class AccessControl {
 public:
    // Fails when a URL pattern of the table cannot be read.
    static Result<AccessControl> create(GrantTable table);

    // Allowed when an entry of `operation` fits the caller's origin and its window or web-view
    // patterns match the caller's labels, and no denied entry does.
    Result<void> check(std::string_view operation, const CallContext& caller) const;

    // The URL-opener component's own scope: `url` must match an allow entry and no deny entry.
    bool opener_allows(std::string_view url) const;

    const GrantTable& table() const { return m_table; }

 private:
    struct Compiled {
        Entry entry;
        std::optional<UrlPattern> pattern;
    };
    bool matches(const std::vector<Compiled>& entries, const CallContext& caller) const;

    GrantTable m_table;
    std::map<std::string, std::vector<Compiled>, std::less<>> m_allowed;
    std::map<std::string, std::vector<Compiled>, std::less<>> m_denied;
};

}  // namespace shell::acl
