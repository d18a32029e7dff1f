/*
 * Serves the "app" module: the name, version, identifier, packaging type and multi-window flag are
 * fixed in an AppInfo when the component is built. Listener registrations are kept in a set keyed
 * by web view label, event and handler, under a mutex. app_info fills AppInfo from the app config,
 * falling back to package data, and app_component wraps it in the component.
 */
#include <set>
#include <tuple>

#include "../channel.hpp"
#include "modules.hpp"

namespace shell::modules {

namespace {

// Builds "major.minor.patch", then "-pre" and "+build" when present: 1.2.3 with pre_release
// "beta.1" and build "5" gives "1.2.3-beta.1+5".
std::string version_text(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) text.append("-").append(version.pre_release);
    if (!version.build_metadata.empty()) text.append("+").append(version.build_metadata);
    return text;
}

class AppComponent final : public Component {
 public:
    explicit AppComponent(AppInfo info) : m_info(std::move(info)) {}

    std::string_view module() const override { return "app"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        if (operation == "getName") {
            std::move(call.responder).resolve(m_info.name);
        } else if (operation == "getVersion") {
            std::move(call.responder).resolve(m_info.version);
        } else if (operation == "getIdentifier") {
            std::move(call.responder).resolve(m_info.identifier);
        } else if (operation == "getShellVersion") {
            std::move(call.responder).resolve(std::string(kShellVersion));
        } else if (operation == "getPackagingType") {
            if (m_info.packaging_type.has_value()) {
                std::move(call.responder).resolve(*m_info.packaging_type);
            } else {
                std::move(call.responder).resolve(nullptr);
            }
        } else if (operation == "supportsMultipleWindows") {
            std::move(call.responder).resolve(m_info.multiple_windows);
        } else if (operation == "registerListener" || operation == "removeListener") {
            listener(operation == "registerListener", call);
        } else {
            // Operations not listed above are rejected as not supported.
            std::move(call.responder).reject(detail::not_supported_error(call.command));
        }
    }

 private:
    // Application-level events (a back button, a resume) have no source on desktop systems, so
    // a registration is only kept, per web view, for removeListener to find.
    void listener(bool add, Invoke& call) {
        auto event = string_argument(call, "event");
        if (!event.has_value()) return;
        // The upper bound is 2^53 − 1, the largest integer a JavaScript number holds exactly.
        const auto handler = integer_argument(call, "handler", 0, 9007199254740991);
        if (!handler.has_value()) return;
        // The web view label is part of the key, so the same event and handler in two views are
        // separate entries.
        auto key = std::make_tuple(call.context.webview_label, *event, *handler);
        std::lock_guard lock(m_mutex);
        if (add) {
            // Registering a key that is already present changes nothing but still resolves.
            m_listeners.insert(std::move(key));
            std::move(call.responder).resolve(nullptr);
            return;
        }
        // Removing a key that was never registered, or was already removed, is rejected.
        if (m_listeners.erase(key) == 0) {
            std::move(call.responder)
                .reject(invalid_argument_error("handler", call.command,
                                               "no listener with this handler for " + *event));
            return;
        }
        std::move(call.responder).resolve(nullptr);
    }

    AppInfo m_info;
    std::mutex m_mutex;
    std::set<std::tuple<std::string, std::string, std::int64_t>> m_listeners;
};

}  // namespace

AppInfo app_info(const AppConfig& config, const PackageInfo& package,
                 std::optional<std::string> packaging_type, bool multiple_windows) {
    AppInfo info;
    // Config values take precedence. Without a configured version, the package's semantic version
    // is rendered with version_text.
    info.name = config.product_name.value_or(package.name);
    info.version = config.version.value_or(version_text(package.version));
    info.identifier = config.identifier;
    info.packaging_type = std::move(packaging_type);
    info.multiple_windows = multiple_windows;
    return info;
}

std::shared_ptr<Component> app_component(AppInfo info) {
    return std::make_shared<AppComponent>(std::move(info));
}

}  // namespace shell::modules
