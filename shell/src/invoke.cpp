/*
 * Carries one command call's single answer to a sink. A Responder hands its sink on when moved.
 * One destroyed, or overwritten, while still holding its sink sends a rejection saying the command
 * was not answered, so each sink is called at most once. Around it are the JSON helpers the
 * commands use: compact serialization that replaces invalid UTF-8, a bracket-depth pre-check on
 * raw text, and error-message builders. There are also argument readers that reject the call
 * themselves and return nullopt, after which the caller must not answer again.
 */
#include "shell/invoke.hpp"

#include <utility>

#include "shell/check.hpp"
#include "shell/paths.hpp"

namespace shell {

Responder::Responder(std::string command, Sink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

// The moved-from object keeps no sink, so its destructor sends nothing.
Responder::Responder(Responder&& other) noexcept
    : m_command(std::move(other.m_command)), m_sink(std::exchange(other.m_sink, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The call this object still held is rejected before it is overwritten; otherwise its sink
        // would be dropped without any answer.
        if (m_sink)
            deliver({false, to_compact_json(
                                nlohmann::json("Command " + m_command + " was not answered"))});
        m_command = std::move(other.m_command);
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink) {
        deliver(
            {false, to_compact_json(nlohmann::json("Command " + m_command + " was not answered"))});
    }
}

// These are rvalue-qualified, so callers write std::move(call.responder).resolve(...), which marks
// the responder as spent.
void Responder::resolve(const nlohmann::ordered_json& value) && {
    deliver({true, to_compact_json(value)});
}

// The text is passed through as given, neither parsed nor re-serialized here.
void Responder::resolve_json(std::string json_text) && { deliver({true, std::move(json_text)}); }

void Responder::reject(std::string_view message) && {
    deliver({false, to_compact_json(nlohmann::json(std::string(message)))});
}

void Responder::deliver(Outcome outcome) {
    // A call has one answer: a second one is a fault of the code that gave it, not something to
    // let pass unseen.
    if (!m_sink) fatal("a command call was answered twice", m_command);
    // Taking the sink first makes a second answer impossible even if the sink throws.
    Sink sink = std::exchange(m_sink, nullptr);
    sink(std::move(outcome));
}

std::string to_compact_json(const nlohmann::ordered_json& value) {
    // Indent -1 means no whitespace and ensure_ascii false keeps non-ASCII as UTF-8. Invalid UTF-8
    // becomes U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Counts brackets outside strings without parsing, with backslash escapes honoured inside strings.
// With levels 1, "[[1]]" reaches depth 2 and returns true. In ["[["] the brackets sit inside a
// string and are skipped. Closers at depth 0 are ignored rather than driving the count negative.
bool json_nests_deeper_than(std::string_view text, std::size_t levels) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > levels) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string to_compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string invalid_argument_error(std::string_view arg, std::string_view command,
                                   std::string_view reason) {
    std::string text = "Invalid argument ";
    text.append(arg).append(" for command ").append(command).append(": ").append(reason);
    return text;
}

std::string command_not_found_error(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" not found");
    return text;
}

namespace {

std::string_view json_type_name(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "number";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        default:
            // The remaining kinds (binary, discarded) get a generic word.
            return "value";
    }
}

}  // namespace

// On a missing key or a non-string value the call is rejected here and nullopt returned. A missing
// "path" for command X gives "Invalid argument path for command X: missing required key path".
std::optional<std::string> string_argument(Invoke& call, std::string_view name) {
    const auto found = call.args.find(std::string(name));
    if (found == call.args.end()) {
        std::string reason = "missing required key ";
        reason.append(name);
        std::move(call.responder).reject(invalid_argument_error(name, call.command, reason));
        return std::nullopt;
    }
    if (!found->is_string()) {
        std::string reason = "invalid type: ";
        reason.append(json_type_name(*found)).append(", expected a string");
        std::move(call.responder).reject(invalid_argument_error(name, call.command, reason));
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A string that fails check_local_path is rejected with that check's message.
std::optional<std::string> local_path_argument(Invoke& call, std::string_view name) {
    auto path = string_argument(call, name);
    if (!path.has_value()) return std::nullopt;
    if (auto local = check_local_path(*path); !local.has_value()) {
        std::move(call.responder)
            .reject(invalid_argument_error(name, call.command, local.error().message));
        return std::nullopt;
    }
    return path;
}

}  // namespace shell
