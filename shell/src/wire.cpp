/*
 * Parses a call's text into its id, command and arguments, writes replies and refusals as JSON
 * text, and splits a WebKitGTK post into its address and its calls. leading_id reads an id from
 * raw text that may not parse, and id_of reads one from a parsed value; both keep the same rule,
 * so a malformed call still gets its id back when its first bytes show one. take_posted_calls
 * sends each call of a post to `take`. The replies that come while the calls are being taken are
 * gathered into one answer, and a shared PostedAnswers sends any other reply to `later`.
 */
#include "wire.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace shell::wire {

namespace {

// The client writes "id" first with no spaces, so any other opening, even whitespace, yields
// "null".
constexpr std::string_view kIdStart = R"({"id":)";
// A 15-digit integer is below 2^53, so a JavaScript number holds every accepted id exactly.
constexpr std::size_t kMaxIdDigits = 15;

bool id_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
           c == '.' || c == '_' || c == '-';
}

// Empty text or text longer than kMaxIdLength (64) fails, as does any character outside the set:
// "a:1" passes, "a b" fails on the space.
bool valid_id_text(std::string_view text) {
    if (text.empty() || text.size() > kMaxIdLength) return false;
    for (const char c : text) {
        if (!id_character(c)) return false;
    }
    return true;
}

// The id of a parsed call, by the same rule as leading_id.
std::string id_of(const nlohmann::json& id) {
    // None of the accepted characters needs escaping in JSON, so quoting the text as it stands
    // gives valid JSON text.
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        return valid_id_text(text) ? "\"" + text + "\"" : "null";
    }
    // Floats such as 1.0 and negative integers fall through to "null"; the unsigned test comes
    // first, so get<std::int64_t> is only asked of signed values. 1000000000000000 has 16 digits
    // and yields "null".
    if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
        const std::string text = std::to_string(id.get<std::uint64_t>());
        return text.size() <= kMaxIdDigits ? text : "null";
    }
    return "null";
}

}  // namespace

// For `{"id":"a:1","command":...}` the rest starts `"a:1",`, the closing quote is found at 4, end
// becomes 5, rest[5] is ',' and `"a:1"` is returned with its quotes.
std::string leading_id(std::string_view text) {
    if (!text.starts_with(kIdStart)) return "null";
    const std::string_view rest = text.substr(kIdStart.size());
    std::size_t end = 0;
    if (!rest.empty() && rest[0] == '"') {
        end = rest.find('"', 1);
        // A backslash is not an id character, so an escaped quote inside the id makes it fail
        // rather than be misread.
        if (end == std::string_view::npos || !valid_id_text(rest.substr(1, end - 1))) return "null";
        ++end;
    } else {
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
        // JSON has no leading zeros but a lone 0.
        if (end == 0 || end > kMaxIdDigits || (rest[0] == '0' && end > 1)) return "null";
    }
    // Text cut off right after the id, or an id followed by anything but ',' or '}', such as
    // `{"id":12x`, yields "null".
    if (end >= rest.size() || (rest[end] != ',' && rest[end] != '}')) return "null";
    return std::string(rest.substr(0, end));
}

Call parse_call(std::string_view text) {
    Call call;
    // Parsing with exceptions off turns bad text into a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        call.id = leading_id(text);
        call.malformed = true;
        return call;
    }
    // A call without an "id" member keeps the default "null".
    if (const auto id = parsed.find("id"); id != parsed.end()) call.id = id_of(*id);
    const auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) {
        call.malformed = true;
        return call;
    }
    // The parsed value is local and dropped on return, so its string can be moved out.
    call.command = std::move(command->get_ref<std::string&>());
    // The arguments are moved along, never copied: they may be the bulk of a large call.
    if (const auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
    return call;
}

std::string reply(std::string_view id, const Outcome& outcome) {
    const std::string_view value =
        outcome.json.empty() ? std::string_view("null") : std::string_view(outcome.json);
    std::string text;
    // The fixed parts take at most 27 bytes (6 + 20 + 1), which the 30 extra covers. Id `"a:1"`
    // with value 3 gives {"id":"a:1","ok":true,"value":3}.
    text.reserve(id.size() + value.size() + 30);
    text.append(R"({"id":)").append(id);
    text.append(outcome.success ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)");
    text.append(value).push_back('}');
    return text;
}

std::string refusal(std::string_view id, std::string_view message) {
    // The message goes in as a JSON string value, so quotes and line feeds in it do not break the
    // reply.
    return reply(id, Outcome{false, to_compact_json(nlohmann::json(message))});
}

std::optional<Post> split_post(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    // The calls part may be empty when the line feed ends the post.
    return Post{text.substr(0, end), text.substr(end + 1)};
}

std::vector<std::string_view> split_calls(std::string_view calls) {
    if (calls.find('\n') == std::string_view::npos) return {calls};
    std::vector<std::string_view> out;
    while (!calls.empty()) {
        const std::size_t end =
            out.size() + 1 < kMaxPostedCalls ? calls.find('\n') : std::string_view::npos;
        const std::string_view line = calls.substr(0, end);
        // A blank line, or the empty piece after a trailing line feed, adds no call.
        if (!line.empty()) out.push_back(line);
        calls.remove_prefix(end == std::string_view::npos ? calls.size() : end + 1);
    }
    return out;
}

namespace {

// The answer of a post of several calls, while they are taken and after.
struct PostedAnswers {
    // True while the calls are being taken; after that, each reply goes to `later`.
    bool open = true;
    std::string lines;
    Answer later;
};

}  // namespace

void take_posted_calls(std::string_view calls,
                       const std::function<void(std::string_view call, Answer answer)>& take,
                       Answer answer_post, Answer later) {
    // A post of one call passes answer_post straight to it, so that reply may come at any time.
    if (calls.find('\n') == std::string_view::npos) {
        take(calls, std::move(answer_post));
        return;
    }
    // Shared, because held answers keep the state alive after this function has returned.
    auto answers = std::make_shared<PostedAnswers>();
    answers->later = std::move(later);
    for (const std::string_view call : split_calls(calls)) {
        take(call, [answers](const std::string& reply) {
            // A reply that holds a line feed cannot be one line of the joined answer, so it goes
            // to `later` like a late one.
            if (!answers->open || reply.find('\n') != std::string::npos) {
                answers->later(reply);
                return;
            }
            if (!answers->lines.empty()) answers->lines.push_back('\n');
            answers->lines += reply;
        });
    }
    answers->open = false;
    // Sent even when empty, as when every call of the post is held; the exchange leaves `lines`
    // empty.
    answer_post(std::exchange(answers->lines, std::string()));
}

}  // namespace shell::wire
