#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"

namespace shell::detail {

// The largest call text the channel parses, and the deepest nesting of arrays and objects in it.
// Larger or deeper calls are answered with an error before any parsing. The size is chosen with
// modules::kMaxImageBytes: the largest image's pixels as JSON numbers ("0," to "255,") take 32 to
// 64 MiB, so image.fromRgba takes it unless nearly every value has three digits.
inline constexpr std::size_t kMaxCallBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxCallDepth = 128;

// Why the channel refuses `body` unparsed, or nothing when it may be parsed: a scan of the raw
// text for its size and for the depth of brackets outside strings.
std::optional<std::string> refuse_unparsed(std::string_view body);

// Routes page command calls: a `module.operation` name of the catalogue passes the grant check
// and goes to the component of that module; every other name goes to the application's handler;
// a name nobody takes is answered with the command-not-found error. Loop thread only.
class Router {
 public:
    Router(Registrations registrations, acl::AccessControl access,
           std::vector<std::string> operations);

    void route(const App& app, Invoke call) const;

    // Takes one call as the page sent it: `message` is its text (see wire.hpp), `context` the
    // caller as the engine reported it. `reply` gets the reply's text exactly once, on whatever
    // thread answers; a malformed, too large or too deeply nested call is answered at once. Both
    // backends hand every call here, so these limits hold for both.
    void accept(const App& app, std::string_view message, CallContext context,
                std::function<void(std::string reply)> reply) const;

    // The page scripts of the components, in registration order, for every top-level document.
    std::vector<std::string_view> page_scripts() const;

    const Registrations& registrations() const { return m_registrations; }

 private:
    Registrations m_registrations;
    acl::AccessControl m_access;
    std::set<std::string, std::less<>> m_operations;
};

// The last caller's address and what it resolved to: a page calls from one address many times,
// and resolving it runs the URL parser.
class CallerCache {
 public:
    const CallOrigin& resolve(std::string_view address);

 private:
    std::string m_address;
    CallOrigin m_origin;
    bool m_valid = false;
};

// "Command <name> is not supported on this platform"
std::string not_supported_error(std::string_view command);

// Where a call comes from: local for the shell's own content at app://localhost (at
// https://app.localhost on the Win32 build), otherwise the page's address.
CallOrigin origin_of(std::string_view address);

}  // namespace shell::detail
