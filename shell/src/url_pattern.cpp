/*
 * Parses a URL pattern into protocol, credentials, host, port, path, search and hash, then tests
 * URLs against it one component at a time with acl::wildcard_match. parse cuts the text from the
 * end: the hash first, then the query, then the path, and leaves the authority to be split into
 * userinfo, host and port. Along the way it lower-cases the protocol, and the host when the
 * protocol pattern can match a special scheme. It also drops an explicit default port and turns an
 * empty or "/" path into "*". matches needs every component to match, and the string overload
 * first parses the address as a Url.
 */
#include "shell/url_pattern.hpp"

#include <algorithm>
#include <iterator>

#include "shell/acl.hpp"

namespace shell {

namespace {

// Characters that carry meaning in the full pattern syntax (groups, named parts, modifiers,
// escapes). The grants use none of them, so a pattern holding one is refused rather than misread.
bool uses_unsupported_syntax(std::string_view component) {
    return component.find_first_of("(){}+\\:") != std::string_view::npos;
}

// These are the schemes whose URL hosts are lower-cased; parse tests the protocol pattern against
// each one to decide the host's case.
constexpr std::string_view kSpecialSchemes[] = {"http", "https", "ws", "wss", "ftp", "file"};

// An explicit default port is stored as empty, just like a port left out of the pattern. Schemes
// not listed here, file included, have no default, so their ports are kept as written.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return {};
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
    const auto refuse = [&](std::string_view why) {
        return make_error("URL pattern '" + std::string(text) +
                          "' cannot be read: " + std::string(why));
    };
    UrlPattern pattern;
    pattern.m_text = std::string(text);

    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return refuse("it needs a scheme and a host");
    }
    pattern.m_protocol = ascii_lower(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);

    // The hash is cut before the query, so a '?' after '#' stays in the hash. The example gives
    // hash "c", search "b", path "/a" and authority "*.example.com".
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        pattern.m_hash = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
        pattern.m_search = std::string(rest.substr(query + 1));
        rest = rest.substr(0, query);
    }
    const std::size_t path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    const std::string_view path =
        path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    // No path, or "/" alone, matches every path.
    pattern.m_pathname = (path.empty() || path == "/") ? "*" : std::string(path);

    // rfind keeps any earlier '@' inside the userinfo. The first ':' splits the username from the
    // password, and with no ':' the password is empty.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        pattern.m_username = std::string(userinfo.substr(0, colon));
        pattern.m_password =
            colon == std::string_view::npos ? "" : std::string(userinfo.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Only a ':' after any ']' starts a port. "[::1]" keeps all its colons in the host, while
    // "[::1]:8080" gives port "8080". The port may hold only digits and '*', and "host:" is
    // refused.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) {
                return (c >= '0' && c <= '9') || c == '*';
            })) {
            return refuse("the port is not a number");
        }
    }
    if (host.empty()) return refuse("it needs a host");
    // Hosts of special URLs are lower-cased by the parser, so their pattern is too; an opaque host
    // (any other scheme) keeps its case, and so does a pattern that only such schemes can match.
    const bool may_be_special = std::any_of(
        std::begin(kSpecialSchemes), std::end(kSpecialSchemes),
        [&](std::string_view scheme) { return acl::wildcard_match(pattern.m_protocol, scheme); });
    // The protocol pattern "http*" can match http, so its host is lower-cased. A protocol such as
    // "custom" matches none of the special schemes, so its host keeps its case.
    pattern.m_hostname = may_be_special ? ascii_lower(host) : std::string(host);
    // The lookup uses the pattern's own protocol text, so a wildcard protocol has no default and
    // keeps its port.
    pattern.m_port = port == default_port(pattern.m_protocol) ? std::string() : std::string(port);

    // front() is safe because the host was found non-empty above. An IPv6 host skips the syntax
    // check because its ':' would otherwise be refused.
    const bool ipv6 = pattern.m_hostname.front() == '[';
    for (const std::string* component :
         {&pattern.m_protocol, &pattern.m_username, &pattern.m_password, &pattern.m_pathname,
          &pattern.m_search, &pattern.m_hash}) {
        if (uses_unsupported_syntax(*component)) return refuse("unsupported pattern syntax");
    }
    if (!ipv6 && uses_unsupported_syntax(pattern.m_hostname)) {
        return refuse("unsupported pattern syntax");
    }
    return pattern;
}

bool UrlPattern::matches(const Url& url) const {
    const auto without_prefix = [](std::string text) {
        return text.empty() ? text : text.substr(1);  // "?" and "#" are not part of the component
    };
    return acl::wildcard_match(m_protocol, url.scheme()) &&
           acl::wildcard_match(m_username, url.username()) &&
           acl::wildcard_match(m_password, url.password()) &&
           acl::wildcard_match(m_hostname, url.hostname()) &&
           acl::wildcard_match(m_port, url.port()) &&
           acl::wildcard_match(m_pathname, url.pathname()) &&
           acl::wildcard_match(m_search, without_prefix(url.search())) &&
           acl::wildcard_match(m_hash, without_prefix(url.hash()));
}

// An address that Url::parse rejects matches no pattern.
bool UrlPattern::matches(std::string_view address) const {
    const auto url = Url::parse(address);
    return url.has_value() && matches(url.value());
}

}  // namespace shell
