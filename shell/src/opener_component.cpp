#include "shell/opener_component.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "channel.hpp"
#include "page_scripts.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"
#include "shell/url.hpp"

namespace shell::opener {

namespace {

std::string not_allowed_to_open(std::string_view url) {
    std::string text = "Not allowed to open url ";
    text.append(url);
    return text;
}

std::string os_error(int code) {
    // glibc gives static text for known codes and a per-thread buffer for others.
    std::string text = std::strerror(code);  // NOLINT(concurrency-mt-unsafe)
    text.append(" (os error ").append(std::to_string(code)).append(")");
    return text;
}

class OpenerComponent final : public Component {
 public:
    std::string_view module() const override { return "opener"; }
    std::string_view page_script() const override { return page::kOpenerClicksScript; }

    void handle(const App& app, std::string_view operation, Invoke& call,
                const acl::AccessControl& access) override {
        if (operation == "openUrl") {
            open_url(app, call, access);
        } else if (operation == "openPath") {
            auto path = local_path_argument(call, "path");
            if (!path.has_value()) return;
            opener::open(app, *path, std::move(call.responder));
        } else if (operation == "revealItemInDir") {
            reveal(app, call);
        } else {
            std::move(call.responder).reject(detail::not_supported_error(call.command));
        }
    }

 private:
    static void open_url(const App& app, Invoke& call, const acl::AccessControl& access) {
        auto text = string_argument(call, "url");
        if (!text.has_value()) return;
        // The allow list is matched on the parsed form, and that form is what gets opened, so
        // what was checked is what the system receives.
        const auto url = Url::parse(*text);
        if (!url.has_value() || !access.opener_allows(url.value().href())) {
            std::move(call.responder).reject(not_allowed_to_open(*text));
            return;
        }
        opener::open(app, url.value().href(), std::move(call.responder));
    }

    // Shows the item in its folder through the backend, which selects it where the desktop can
    // and otherwise opens the folder; the item itself is never opened, whatever its type.
    static void reveal(const App& app, Invoke& call) {
        auto path = local_path_argument(call, "path");
        if (!path.has_value()) return;
        if (!folder_of(*path).has_value()) {
            std::move(call.responder)
                .reject(invalid_argument_error("path", call.command, "no folder holds the root"));
            return;
        }
        const std::filesystem::path item = utf8_path(*path);
        std::error_code error;
        if (!std::filesystem::exists(utf8_path(*path), error)) {
            std::move(call.responder).reject(os_error(error ? error.value() : ENOENT));
            return;
        }
        app.backend().reveal_item(app, std::move(*path), answering(std::move(call.responder)));
    }
};

}  // namespace

std::shared_ptr<Component> component() { return std::make_shared<OpenerComponent>(); }

}  // namespace shell::opener
