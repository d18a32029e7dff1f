#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

// The channel's messages between the page client (shell/src/page/api.js) and the native side,
// the same on every engine. Each is one JSON object, written once by its sender and read once by
// its receiver; no message is ever wrapped in another as text.
//
//   call   page -> native  {"id":<id>,"command":"<name>","args":{...}}
//   reply  native -> page  {"id":<id>,"ok":true|false,"value":<JSON value>}
//   event  native -> page  {"event":"<name>","id":<handler>,"payload":<JSON value>}
//
// <id> is chosen by the page client, a string "<document token>:<number>" whose token is random
// for each document, so that a reply that reaches the document after the one that called is
// never taken for an answer. The native side echoes it as it came and answers every call exactly
// once; when a call's id cannot be told the reply's id is null, and no page takes it. The client
// writes "id" first, so the id of a call refused before parsing (too large, too deep) is read
// from its first bytes. A failed reply's value is the error message, a JSON string. <handler> is
// the number the page gave event.listen; an event reaches a handler only if it listens for that
// name.
//
// How the engines carry them: WebKitGTK posts one text from the channel's own script world, the
// address (that world's view of the document), a line feed, then the text of the calls the page
// made in one turn, one per line (split_post, take_posted_calls), and gets the replies' text
// back as the answer to that post; events, and replies that come too late for the answer, are
// handed to that world as text.
// The Windows engine posts the call's text as a string web message and receives replies and
// events as JSON web messages; the caller's address is the engine's record of the sender.
namespace shell::wire {

// The id of a call read from its first bytes, as JSON text, or "null": `{"id":` followed by a
// string of at most kMaxIdLength letters, digits and ":._-" or by an integer of at most 15
// digits, then `,` or `}`. Nothing else of the text is looked at.
std::string leading_id(std::string_view text);

inline constexpr std::size_t kMaxIdLength = 64;

// One call, parsed once.
struct Call {
    std::string id = "null";  // as JSON text, to go back in the reply
    std::string command;
    nlohmann::json args;  // the arguments as sent; null when absent
    bool malformed = false;
};

// Parses a call's text (already checked for size and depth). A call that is not an object with
// a string "command" is malformed; its id is still told when it can be.
Call parse_call(std::string_view text);

// The reply to the call of `id` (JSON text, as Call::id or leading_id give it). The outcome's
// value text is put in as it stands.
std::string reply(std::string_view id, const Outcome& outcome);
// The failed reply to the call of `id` whose error is `message`.
std::string refusal(std::string_view id, std::string_view message);

inline constexpr std::string_view kMalformed = "malformed command call";

// A WebKitGTK post split at its first line feed: a serialized URL never holds one, so the address
// ends there and whatever follows is the calls' text. Text posted as one string costs the engine
// no structured copy and the native side no script object to read. Nothing when the post has no
// line feed.
struct Post {
    std::string_view address;
    std::string_view calls;
};
std::optional<Post> split_post(std::string_view text);

// The most calls one post is taken as; the transport posts far fewer at a time.
inline constexpr std::size_t kMaxPostedCalls = 256;

// The calls of a post, one per line: the client's JSON never holds a line feed, so one that a
// page wrote by hand is only cut into calls of its own. Text without a line feed is one call,
// whatever it is. Empty lines are no calls; past kMaxPostedCalls - 1 lines the rest is one
// call, so that a page cannot have a post answered many times over.
std::vector<std::string_view> split_calls(std::string_view calls);

// Takes the calls of one post in order, each through `take(call, answer)`, and sends its
// answers. The post of one call is answered with that call's reply, whenever it comes. A post of
// several is answered the moment the last call is taken, with the replies given by then, one per
// line, or none; a reply that comes later, or that holds a line feed, goes to `later`. So one
// slow call does not hold back the answers of the others. Loop thread only: every answer must
// come on the thread that took the post.
using Answer = std::function<void(const std::string& reply)>;
void take_posted_calls(std::string_view calls,
                       const std::function<void(std::string_view call, Answer answer)>& take,
                       Answer answer_post, Answer later);

}  // namespace shell::wire
