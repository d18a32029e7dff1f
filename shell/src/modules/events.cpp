/*
 * Lets pages listen for, stop listening to and emit named events through a shared EventBus. The
 * component checks each call's arguments and then forwards to the bus, which keeps a mutex-guarded
 * list of listeners keyed by web view label and handler id. An emit collects the matching
 * listeners and formats each delivery's JSON text under the lock. It calls the delivery function
 * only after releasing the lock. drop clears the listeners of a page that went away.
 */
#include "../channel.hpp"
#include "modules.hpp"

namespace shell::modules {

namespace {

// The page API numbers its handlers from 1 and passes them back; JavaScript's safe integers.
constexpr std::int64_t kMaxHandler = 9007199254740991;

// Answers the error itself on failure, so callers only return. The string argument reader answers
// its own error for a missing or non-string event.
bool event_argument(Invoke& call, std::string& event) {
    auto name = string_argument(call, "event");
    if (!name.has_value()) return false;
    if (!valid_event_name(*name)) {
        std::move(call.responder)
            .reject(invalid_argument_error(
                "event", call.command,
                "event names use only letters, digits and the characters - / : _"));
        return false;
    }
    event = std::move(*name);
    return true;
}

// `emitTo` takes a label, or {"kind":"Any"} for every listener, or {"label": ...}.
bool target_argument(Invoke& call, std::optional<std::string>& target) {
    // Leaves target empty for {"kind":"Any"}, which emit treats as every listener; a string, or an
    // object with a string label, sets it. A missing target or any other shape is rejected, so
    // emitTo always needs one.
    const auto found = call.args.find("target");
    if (found != call.args.end()) {
        if (found->is_string()) {
            target = found->get<std::string>();
            return true;
        }
        if (found->is_object()) {
            const auto kind = found->find("kind");
            // Kind is checked before label, so an object with both kind "Any" and a label goes to
            // every listener.
            if (kind != found->end() && *kind == "Any") return true;
            const auto label = found->find("label");
            if (label != found->end() && label->is_string()) {
                target = label->get<std::string>();
                return true;
            }
        }
    }
    std::move(call.responder)
        .reject(invalid_argument_error("target", call.command,
                                       "expected a label or an object with a label"));
    return false;
}

class EventComponent final : public Component {
 public:
    explicit EventComponent(std::shared_ptr<EventBus> bus) : m_bus(std::move(bus)) {}

    std::string_view module() const override { return "event"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        if (operation == "listen") {
            std::string event;
            if (!event_argument(call, event)) return;
            // The id is sent back as the answer so the page can later unlisten with it.
            const auto handler = integer_argument(call, "handler", 0, kMaxHandler);
            if (!handler.has_value()) return;
            m_bus->listen(call.context, std::move(event), *handler);
            std::move(call.responder).resolve(*handler);
        } else if (operation == "unlisten") {
            // Unlistening reads the id from "eventId", not from "handler".
            const auto handler = integer_argument(call, "eventId", 0, kMaxHandler);
            if (!handler.has_value()) return;
            (void)m_bus->unlisten(call.context, *handler);  // Unlistening twice is harmless.
            std::move(call.responder).resolve(nullptr);
        } else if (operation == "emit" || operation == "emitTo") {
            std::string event;
            if (!event_argument(call, event)) return;
            std::optional<std::string> target;
            // Only emitTo reads target. A plain emit ignores any target and reaches every listener
            // of the event.
            if (operation == "emitTo" && !target_argument(call, target)) return;
            // The payload is moved out of the call, not copied: it may be most of a large call.
            nlohmann::json value;
            // When the payload is absent, the event is sent with a JSON null payload.
            if (const auto payload = call.args.find("payload"); payload != call.args.end()) {
                value = std::move(*payload);
            }
            (void)m_bus->emit(event, value, target);  // No listener is not an error.
            std::move(call.responder).resolve(nullptr);
        } else {
            std::move(call.responder).reject(detail::not_supported_error(call.command));
        }
    }

 private:
    std::shared_ptr<EventBus> m_bus;
};

}  // namespace

bool valid_event_name(std::string_view name) {
    // "app:ready" passes, while "" fails the empty check and "a b" fails on the space.
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void EventBus::listen(const CallContext& caller, std::string event, std::int64_t handler) {
    std::lock_guard lock(m_mutex);
    for (auto& listener : m_listeners) {
        // The page reuses a handler id only after unlistening; a repeat moves it to the new name.
        if (listener.webview_label == caller.webview_label && listener.handler == handler) {
            listener.event = std::move(event);
            return;
        }
    }
    m_listeners.push_back({caller.window_label, caller.webview_label, std::move(event), handler});
}

bool EventBus::unlisten(const CallContext& caller, std::int64_t handler) {
    std::lock_guard lock(m_mutex);
    // Only entries of the caller's own web view are searched, so another page's handler with the
    // same id is untouched.
    return std::erase_if(m_listeners, [&](const Listener& l) {
               return l.webview_label == caller.webview_label && l.handler == handler;
           }) > 0;
}

std::size_t EventBus::emit(std::string_view event, const nlohmann::json& payload,
                           const std::optional<std::string>& target) {
    std::vector<std::pair<std::string, std::string>> deliveries;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& listener : m_listeners) {
            if (listener.event != event) continue;
            // A target matches either label, so a window's label reaches every listening web view
            // in that window.
            if (target.has_value() && listener.webview_label != *target &&
                listener.window_label != *target) {
                continue;
            }
            nlohmann::ordered_json detail;
            detail["event"] = listener.event;
            detail["id"] = listener.handler;
            // The payload is copied into each delivery, so three matching listeners produce three
            // copies of its text.
            detail["payload"] = payload;
            deliveries.emplace_back(listener.webview_label, to_compact_json(detail));
        }
    }
    // Delivery may re-enter the bus (a handler that emits), so it runs unlocked.
    for (auto& [label, detail] : deliveries) m_deliver(label, std::move(detail));
    // The count is the number of deliveries handed over, whatever the delivery function did with
    // them.
    return deliveries.size();
}

void EventBus::drop(std::string_view webview_label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::shared_ptr<Component> event_component(std::shared_ptr<EventBus> bus) {
    return std::make_shared<EventComponent>(std::move(bus));
}

}  // namespace shell::modules
