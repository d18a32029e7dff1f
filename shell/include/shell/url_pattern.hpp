#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// A URL pattern in the component syntax the grants use: each component (protocol, username,
// password, hostname, port, pathname, search, hash) is literal text with "*" wildcards, and a
// component the pattern does not give matches anything. A pattern with no path or the path "/"
// alone matches every path. Other pattern syntax (groups, named parts, modifiers) is refused.
class UrlPattern {
 public:
    static Result<UrlPattern> parse(std::string_view text);

    bool matches(const Url& url) const;
    bool matches(std::string_view address) const;

    const std::string& text() const { return m_text; }

 private:
    UrlPattern() = default;

    std::string m_text;
    std::string m_protocol;
    std::string m_username = "*";
    std::string m_password = "*";
    std::string m_hostname;
    std::string m_port;
    std::string m_pathname = "*";
    std::string m_search = "*";
    std::string m_hash = "*";
};

}  // namespace shell
