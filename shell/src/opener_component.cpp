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

// The opener answers later, from wherever the system call ran.
void open_later(const App& app, std::string_view target, Responder responder) {
    auto shared = std::make_shared<Responder>(std::move(responder));
    opener::open(app, target, [shared](const Result<void>& opened) {
        if (!opened.has_value()) {
            std::move(*shared).reject(opened.error().message);
            return;
        }
        std::move(*shared).resolve(nullptr);
    });
}

std::string os_error(int code) {
    std::string text = std::strerror(code);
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
            auto path = string_argument(call, "path");
            if (!path.has_value()) return;
            open_later(app, std::move(*path), std::move(call.responder));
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
        open_later(app, url.value().href(), std::move(call.responder));
    }

    // Shows the folder that holds the item, selecting it where the backend can (see
    // AppBackend::reveal_item); the item itself is never opened.
    static void reveal(const App& app, Invoke& call) {
        auto path = string_argument(call, "path");
        if (!path.has_value()) return;
        if (auto checked = check_local_path(*path); !checked.has_value()) {
            std::move(call.responder)
                .reject(invalid_argument_error("path", call.command, checked.error().message));
            return;
        }
        const std::filesystem::path item = utf8_path(*path);
        std::error_code error;
        if (!std::filesystem::exists(item, error)) {
            std::move(call.responder).reject(os_error(error ? error.value() : ENOENT));
            return;
        }
        auto shared = std::make_shared<Responder>(std::move(call.responder));
        app.backend().run_opener([app, text = std::move(*path), shared] {
            const Result<void> shown = app.backend().reveal_item(text);
            if (!shown.has_value()) {
                std::move(*shared).reject(shown.error().message);
                return;
            }
            std::move(*shared).resolve(nullptr);
        });
    }
};

}  // namespace

std::shared_ptr<Component> component() { return std::make_shared<OpenerComponent>(); }

}  // namespace shell::opener
