#include "handover.hpp"

#include <string>

#include "shell/url.hpp"

namespace shell::detail {

namespace {

// The origin's serialization; nothing for an unparsable address or an opaque origin. The engine
// gives an address of a custom scheme with a host (the shell's app://localhost) an origin of
// scheme, host and port, as for http.
std::optional<std::string> origin_of_address(std::string_view address) {
    const auto parsed = Url::parse(address);
    if (!parsed.has_value()) return std::nullopt;
    const Url& url = parsed.value();
    std::string origin = url.origin();
    if (origin == "null" && !url.is_special() && url.host_component().has_value() &&
        !url.host_component()->empty()) {
        origin = url.scheme() + "://" + url.host();
    }
    if (origin == "null") return std::nullopt;
    return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto first = origin_of_address(a);
    return first.has_value() && first == origin_of_address(b);
}

bool parses_as_mail_or_phone(std::string_view address) {
    const auto url = Url::parse(address);
    return url.has_value() && (url.value().scheme() == "mailto" || url.value().scheme() == "tel");
}

}  // namespace

HandOverVerdict judge_hand_over(const HandOverFacts& facts) {
    if (facts.user_gesture || !facts.foreign_frames) return HandOverVerdict::Allow;
    if (!facts.referrer.empty()) {
        return same_origin(facts.referrer, facts.top_address) ? HandOverVerdict::Allow
                                                              : HandOverVerdict::Refuse;
    }
    // A blob: address carries the origin of the document that made it.
    const auto url = Url::parse(facts.address);
    if (url.has_value() && url.value().scheme() == "blob") {
        return same_origin(facts.address, facts.top_address) ? HandOverVerdict::Allow
                                                             : HandOverVerdict::Refuse;
    }
    // Without a Referer, a load of the top document is taken as the top page's: its own
    // navigations under a no-referrer policy keep working.
    if (facts.main_frame.has_value()) {
        return *facts.main_frame ? HandOverVerdict::Allow : HandOverVerdict::Refuse;
    }
    return parses_as_mail_or_phone(facts.address) ? HandOverVerdict::AskEngine
                                                  : HandOverVerdict::Refuse;
}

bool is_foreign_frame(std::string_view frame_address, std::string_view top_address) {
    return !same_origin(frame_address, top_address);
}

bool is_mail_or_phone(std::string_view address) {
    const std::string lowered = ascii_lower(address.substr(0, 7));
    return lowered.starts_with("mailto:") || lowered.starts_with("tel:");
}

}  // namespace shell::detail
