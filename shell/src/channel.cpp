#include "channel.hpp"

#include "shell/url.hpp"

namespace shell::detail {

Router::Router(Registrations registrations, acl::AccessControl access,
               std::vector<std::string> operations)
    : m_registrations(std::move(registrations)),
      m_access(std::move(access)),
      m_operations(operations.begin(), operations.end()) {}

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
    if (m_registrations.command_handler && m_registrations.command_handler(app, call)) return;
    std::move(call.responder).reject(command_not_found_error(call.command));
}

namespace {

// Copying and writing a JSON value recurse once per level, so a page's call nested deep enough
// would overflow the stack; calls nest a few levels. Counted outside strings, before parsing.
constexpr std::size_t kMaxCallDepth = 128;

bool nests_too_deep(std::string_view body) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxCallDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

void Router::accept(const App& app, std::string_view body, CallContext context,
                    std::function<void(std::string envelope)> reply) const {
    auto call = nests_too_deep(body)
                    ? nlohmann::json(nlohmann::json::value_t::discarded)
                    : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
        !call["command"].is_string()) {
        reply(reply_envelope(Outcome{
            false, to_compact_json(nlohmann::json(std::string("malformed command call")))}));
        return;
    }
    std::string command = call["command"].get<std::string>();
    Responder responder(
        command, [reply = std::move(reply)](Outcome outcome) { reply(reply_envelope(outcome)); });

    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();
    if (!args.is_object()) {
        std::move(responder).reject(
            invalid_argument_error("args", command, "expected an object of arguments"));
        return;
    }
    route(app,
          Invoke{std::move(command), std::move(args), std::move(responder), std::move(context)});
}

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

std::string reply_envelope(const Outcome& outcome) {
    std::string text = outcome.success ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    text.append(outcome.json.empty() ? "null" : outcome.json);
    text.push_back('}');
    return text;
}

namespace {

// Where the backend serves the embedded files: app://localhost with WebKitGTK. The Windows engine
// serves custom content best on an https host, so the Win32 build (where CMake sets
// TOLVEX_LOCAL_HTTPS_HOST) has https://app.localhost instead, on the default port only.
bool is_local_content(const Url& url) {
#ifdef TOLVEX_LOCAL_HTTPS_HOST
    return url.scheme() == "https" &&
           url.host_component() == std::optional<std::string>(TOLVEX_LOCAL_HTTPS_HOST) &&
           !url.port_number().has_value();
#else
    return url.scheme() == "app" && url.host_component() == std::optional<std::string>("localhost");
#endif
}

}  // namespace

CallOrigin origin_of(std::string_view address) {
    const auto url = Url::parse(address);
    if (url.has_value() && is_local_content(url.value()))
        return CallOrigin{true, url.value().href()};
    return CallOrigin{false, url.has_value() ? url.value().href() : std::string(address)};
}

}  // namespace shell::detail
