#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// A URL parsed by the URL Standard's basic URL parser, with its serializer and the getters of
// the Standard's URL API. Immutable value; thread-safe to share.
class Url {
 public:
    // Parses `input` as an absolute URL, or relative to `base` when given.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);
    static Result<Url> parse(std::string_view input, std::string_view base);

    // The serialization (the API's href).
    const std::string& href() const { return m_href; }

    // Getters as the Standard's URL API defines them.
    std::string protocol() const;  // scheme + ":"
    std::string username() const;
    std::string password() const;
    std::string host() const;  // host[:port]
    std::string hostname() const;
    std::string port() const;  // "" when null or default
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query
    std::string hash() const;    // "" or "#" + fragment

    // Components as the parser keeps them.
    const std::string& scheme() const { return m_scheme; }
    bool is_special() const;
    bool has_opaque_path() const { return m_opaque_path; }
    const std::optional<std::string>& host_component() const { return m_host; }
    std::optional<std::uint16_t> port_number() const { return m_port; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    // The origin's serialization, "null" for an opaque origin.
    std::string origin() const;

    // `text` (UTF-8) percent-encoded with the Standard's component percent-encode set, as
    // JavaScript's encodeURIComponent() does: for a path segment or query value built from data.
    static std::string percent_encode_component(std::string_view text);

 private:
    struct Parser;

    Url() = default;
    void serialize();
    void append_path(std::string& out) const;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;  // serialized host
    std::optional<std::uint16_t> m_port;
    bool m_opaque_path = false;
    std::vector<std::string> m_path;  // one element holding the whole text when opaque
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    std::string m_href;
};

// `text` with A-Z lower-cased and every other byte as it is: how schemes, special hosts and
// file extensions compare, whatever the user's locale.
std::string ascii_lower(std::string_view text);

}  // namespace shell
