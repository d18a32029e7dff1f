#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// One answer to a page's command call, as the channel carries it: JSON text of the success value,
// or JSON text of the error value (always a JSON string for errors the shell or app makes).
struct Outcome {
    bool success = false;
    std::string json;
};

// The one-shot way back to the calling page. Move-only; answers exactly once: a second answer
// (or one through a moved-from responder) is a broken invariant that ends the process. A responder
// that is destroyed unanswered rejects its call with "Command <name> was not answered", so the
// page's promise never hangs. Any thread may answer; the sink carries the outcome to the page.
class Responder {
 public:
    using Sink = std::function<void(Outcome)>;

    Responder(std::string command, Sink sink);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Success with `value`, written as compact JSON.
    void resolve(const nlohmann::ordered_json& value) &&;
    // Success with a value that is already JSON text.
    void resolve_json(std::string json_text) &&;
    // Failure; the page's promise is rejected with `message` as a string.
    void reject(std::string_view message) &&;

    const std::string& command() const { return m_command; }
    bool answered() const { return !m_sink; }

 private:
    void deliver(Outcome outcome);

    std::string m_command;
    Sink m_sink;
};

// Where a call comes from, as the engine reported it (never as the page claims).
struct CallOrigin {
    bool local = false;   // the shell's own embedded content
    std::string address;  // the calling top-level page's address when not local
};

struct CallContext {
    std::string window_label;
    std::string webview_label;
    CallOrigin origin;
};

// One page command call. A handler that takes the call moves `responder` out and answers it.
struct Invoke {
    std::string command;
    nlohmann::json args;  // always an object
    Responder responder;
    CallContext context;
};

// Writes `value` as compact JSON: only '"', '\\' and U+0000..U+001F are escaped (short forms
// where JSON has them), everything else, non-ASCII included, as UTF-8; '/' unescaped.
std::string to_compact_json(const nlohmann::ordered_json& value);
std::string to_compact_json(const nlohmann::json& value);

// True when `text`, read as JSON, nests arrays and objects deeper than `levels`. Counted outside
// strings without parsing, so that a reader, a copy or a writer that recurses once per level is
// never handed such a text.
bool json_nests_deeper_than(std::string_view text, std::size_t levels);

// "Invalid argument <arg> for command <name>: <reason>"
std::string invalid_argument_error(std::string_view arg, std::string_view command,
                                   std::string_view reason);
// Decodes the string member `name` of the call's arguments. When it is missing or not a string,
// answers the call with the argument error and gives nothing.
std::optional<std::string> string_argument(Invoke& call, std::string_view name);
// Decodes the string member `name` as a path that the shell is to act on: one that passes
// check_local_path. Otherwise answers the call with the argument error, whose reason says what
// is wrong, and gives nothing.
std::optional<std::string> local_path_argument(Invoke& call, std::string_view name);

// "Command <name> not found"
std::string command_not_found_error(std::string_view command);

}  // namespace shell
