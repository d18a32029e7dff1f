#include "desktop/commands.hpp"

#include <memory>
#include <string_view>

#include "desktop/update_check.hpp"
#include "desktop/version.hpp"
#include "shell/opener.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kGetInfo = "desktop_get_info";
constexpr std::string_view kOpenUrl = "desktop_open_url";
constexpr std::string_view kCheckUpdates = "desktop_check_updates";
constexpr std::string_view kHttpOnly = "Solo se permiten enlaces http(s).";

void open_url(const shell::App& app, shell::Invoke& call) {
    const std::optional<std::string> url = shell::string_argument(call, "url");
    if (!url.has_value()) return;
    const std::string& text = *url;
    // Byte for byte from the first character: no trimming, no case folding, no parsing.
    if (!text.starts_with("https://") && !text.starts_with("http://")) {
        std::move(call.responder).reject(kHttpOnly);
        return;
    }
    // Answered once the system has taken the text, or refused it.
    shell::opener::open(app, text, std::move(call.responder));
}

}  // namespace

nlohmann::ordered_json desktop_descriptor() {
    nlohmann::ordered_json descriptor = nlohmann::ordered_json::object();
    descriptor["platform"] = "windows";
    descriptor["version"] = std::string(kVersionText);
    return descriptor;
}

bool dispatch(const shell::App& app, shell::Invoke& call) {
    if (call.command == kGetInfo) {
        // The answer never changes; written once, not on every call.
        static const std::string descriptor = shell::to_compact_json(desktop_descriptor());
        std::move(call.responder).resolve_json(descriptor);
        return true;
    }
    if (call.command == kOpenUrl) {
        open_url(app, call);
        return true;
    }
    if (call.command == kCheckUpdates) {
        // The task owns the responder; nobody waits for it or cancels it.
        app.spawn([responder = std::move(call.responder)]() mutable {
            run_update_check(std::move(responder));
        });
        return true;
    }
    return false;
}

}  // namespace tolvex::desktop
