/*
 * Screens, parses and routes command calls from pages, and tells where they come from. The accept
 * step refuses oversized or too deeply nested text unparsed, then parses the call. It wraps the
 * reply callback in a responder tagged with the call's id, requires the arguments to be an object,
 * and passes the call to route. Dotted names go through the catalogue and the grant check to a
 * component, and other names go to the application's handler. CallerCache memoizes origin_of for
 * the last address seen.
 */
#include "channel.hpp"

#include "shell/url.hpp"
#include "wire.hpp"

namespace shell::detail {

Router::Router(Registrations registrations, acl::AccessControl access,
               std::vector<std::string> operations)
    : m_registrations(std::move(registrations)),
      m_access(std::move(access)),
      m_operations(operations.begin(), operations.end()) {}

// For "fs.read" the dot is at 2, so the module is "fs" and the operation is "read". The first
// registered component whose module is "fs" takes the call. A name outside the catalogue is not
// found, and a failed grant is rejected with its message.
void Router::route(const App& app, Invoke call) const {
    const auto dot = call.command.find('.');
    if (dot != std::string::npos) {
        if (!m_operations.contains(call.command)) {
            std::move(call.responder).reject(command_not_found_error(call.command));
            return;
        }
        if (const auto checked = m_access.check(call.command, call.context); !checked.has_value()) {
            std::move(call.responder).reject(checked.error().message);
            return;
        }
        const std::string_view module = std::string_view(call.command).substr(0, dot);
        const std::string operation = call.command.substr(dot + 1);
        for (const auto& component : m_registrations.components) {
            if (component->module() == module) {
                component->handle(app, operation, call, m_access);
                return;
            }
        }
        std::move(call.responder).reject(not_supported_error(call.command));
        return;
    }
    // Only undotted names reach the handler, which returns true when it took the call. Without a
    // handler, or on false, the call is not found.
    if (m_registrations.command_handler && m_registrations.command_handler(app, call)) return;
    std::move(call.responder).reject(command_not_found_error(call.command));
}

// The size is checked before the depth scan, so an oversized body is refused without being walked.
std::optional<std::string> refuse_unparsed(std::string_view body) {
    if (body.size() > kMaxCallBytes) {
        return "command call too large: more than " + std::to_string(kMaxCallBytes) + " bytes";
    }
    if (json_nests_deeper_than(body, kMaxCallDepth)) {
        return "command call nested too deeply: more than " + std::to_string(kMaxCallDepth) +
               " levels";
    }
    return std::nullopt;
}

void Router::accept(const App& app, std::string_view message, CallContext context,
                    std::function<void(std::string reply)> reply) const {
    if (const auto refused = refuse_unparsed(message); refused.has_value()) {
        // The body was not parsed, so the reply carries whatever id can be read from the start of
        // the text.
        reply(wire::refusal(wire::leading_id(message), *refused));
        return;
    }
    wire::Call call = wire::parse_call(message);
    if (call.malformed) {
        reply(wire::refusal(call.id, wire::kMalformed));
        return;
    }
    // The responder carries the call's id, so every outcome, including the argument rejection
    // below, goes back tagged with it.
    Responder responder(call.command, [id = std::move(call.id), reply = std::move(reply)](
                                          Outcome outcome) { reply(wire::reply(id, outcome)); });
    // Absent or null args become an empty object, while an array or a number is rejected.
    nlohmann::json args = call.args.is_null() ? nlohmann::json::object() : std::move(call.args);
    if (!args.is_object()) {
        std::move(responder).reject(
            invalid_argument_error("args", call.command, "expected an object of arguments"));
        return;
    }
    route(app, Invoke{std::move(call.command), std::move(args), std::move(responder),
                      std::move(context)});
}

// A repeated address returns the stored origin without parsing again. m_valid forces a parse on
// the first call, even for an empty address. The returned reference stays valid, but its contents
// change when a different address comes.
const CallOrigin& CallerCache::resolve(std::string_view address) {
    if (!m_valid || address != m_address) {
        m_origin = origin_of(address);
        m_address = std::string(address);
        m_valid = true;
    }
    return m_origin;
}

std::vector<std::string_view> Router::page_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto& component : m_registrations.components) {
        if (!component->page_script().empty()) scripts.push_back(component->page_script());
    }
    return scripts;
}

std::string not_supported_error(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" is not supported on this platform");
    return text;
}

namespace {

// Where the backend serves the embedded files: app://localhost with WebKitGTK. The Windows engine
// serves custom content best on an https host, so the Win32 build (where CMake sets
// TOLVEX_LOCAL_HTTPS_HOST) has https://app.localhost instead, on the default port only.
bool is_local_content(const Url& url) {
#ifdef TOLVEX_LOCAL_HTTPS_HOST
    // An https address is local only on the configured host with no explicit port.
    return url.scheme() == "https" &&
           url.host_component() == std::optional<std::string>(TOLVEX_LOCAL_HTTPS_HOST) &&
           !url.port_number().has_value();
#else
    // The port is not checked here.
    return url.scheme() == "app" && url.host_component() == std::optional<std::string>("localhost");
#endif
}

}  // namespace

// A parsed address is reported as its normalized href, and an unparsable one keeps its raw text.
CallOrigin origin_of(std::string_view address) {
    const auto url = Url::parse(address);
    if (url.has_value() && is_local_content(url.value()))
        return CallOrigin{true, url.value().href()};
    return CallOrigin{false, url.has_value() ? url.value().href() : std::string(address)};
}

}  // namespace shell::detail
