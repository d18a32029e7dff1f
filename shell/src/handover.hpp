#pragma once

#include <optional>
#include <string_view>

namespace shell::detail {

// What the engine told about one hand-over a page started (a mail or phone address, or a
// download), to tell the top page's own from one a frame of another origin started by itself.
// The engine reports the user's click and, for a response, whether it is the top document's; it
// does not report which frame started a navigation. The Referer it puts on a request names the
// starting document's origin when the document's policy lets it.
struct HandOverFacts {
    bool user_gesture = false;
    // The top document's address as last committed.
    std::string_view top_address;
    // A frame document of another origin than the top's has been seen since that commit.
    bool foreign_frames = false;
    // Where it lands: the top document (true), a frame (false), or not told.
    std::optional<bool> main_frame;
    // The request's Referer; empty when it has none.
    std::string_view referrer;
    // What is handed over.
    std::string_view address;
};

enum class HandOverVerdict {
    Allow,
    Refuse,
    // Let the engine place the navigation: only one that lands in the top document is the
    // top page's (mail and phone addresses, whose requests carry no Referer).
    AskEngine,
};

// A click of the user is always honoured, and so is everything while the page has no frame of
// another origin. Otherwise the hand-over must be traced to the top document's origin: by the
// Referer, by a blob: address's origin, by landing in the top document when there is no Referer,
// and for a mail or phone address by where the engine places the navigation (AskEngine). What
// cannot be traced is refused, so a same-origin frame without a click may lose one too.
HandOverVerdict judge_hand_over(const HandOverFacts& facts);

// True when a frame document at `frame_address` is of another origin than the top document at
// `top_address` (an opaque origin always is).
bool is_foreign_frame(std::string_view frame_address, std::string_view top_address);

// True for a mail or phone address ("mailto:", "tel:", in any case): something no web view
// shows, which goes to the download hook as a request instead.
bool is_mail_or_phone(std::string_view address);

}  // namespace shell::detail
