// The channel's call decoding through the router: the input's first line is the calling page's
// address, the second its window label, and every further line one message text as a page would
// send it. Each message gets exactly one answer, a well-formed envelope {"ok":bool,"value":json},
// whatever the text and whoever the caller.
//
// The router has the opener, the portable core modules and the application's command handler,
// over the compiled-in grants. The backend runs loop tasks inline, as the unit tests' fake does,
// and runs the async runtime's tasks once the call is routed; the update check's task is dropped
// instead (it would go to the network), which answers through the responder's destructor.

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "channel.hpp"
#include "desktop/commands.hpp"
#include "desktop/config.hpp"
#include "fuzz_support.hpp"
#include "modules/modules.hpp"
#include "shell/app.hpp"
#include "shell/opener_component.hpp"

namespace {

using tolvex::fuzz::printable;

class FuzzBackend final : public shell::AppBackend {
 public:
    void dispatch(shell::Task task) override { task(); }
    void spawn(shell::Task task) override { m_spawned.push_back(std::move(task)); }
    shell::Result<void> open_default(std::string_view target) override {
        if (target.empty()) return shell::make_error("nothing to open");
        return shell::ok();
    }

    // Runs (or drops) what the call left for the async runtime, and what that left in turn.
    void finish(bool drop) {
        while (!m_spawned.empty()) {
            std::vector<shell::Task> tasks = std::move(m_spawned);
            m_spawned.clear();
            for (auto& task : tasks) {
                if (!drop) task();
            }
        }
    }

 private:
    std::vector<shell::Task> m_spawned;
};

bool g_network_task = false;

void check_json(std::string_view text, const std::string& detail) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    FUZZ_ASSERT(!json.is_discarded(), "not JSON: " + printable(text) + " " + detail);
}

struct Harness {
    std::shared_ptr<FuzzBackend> backend = std::make_shared<FuzzBackend>();
    shell::App app{backend};
    std::shared_ptr<shell::modules::EventBus> events;
    std::shared_ptr<shell::modules::ResourceTable> resources;
    std::unique_ptr<shell::detail::Router> router;

    Harness() {
        events = std::make_shared<shell::modules::EventBus>(
            [](const std::string&, std::string detail) { check_json(detail, "(event detail)"); });
        resources = std::make_shared<shell::modules::ResourceTable>();

        // Stand-ins for the platform's pieces: folders by name, and a "decoder" that makes a
        // one-pixel image of anything but nothing.
        auto folders = [](shell::modules::BaseDirectory directory) -> shell::Result<std::string> {
            if (directory == shell::modules::BaseDirectory::Runtime) {
                return shell::make_error("no runtime folder is set for this user");
            }
            return "/home/fuzz/folder" + std::to_string(static_cast<int>(directory));
        };
        shell::modules::ImageDecoders decoders;
        decoders.from_bytes =
            [](const std::vector<std::uint8_t>& bytes) -> shell::Result<shell::RgbaImage> {
            if (bytes.empty()) return shell::make_error("no image data");
            return shell::RgbaImage{1, 1, {bytes[0], 0, 0, 255}};
        };
        decoders.from_path = [](const std::string&) -> shell::Result<shell::RgbaImage> {
            return shell::make_error("not decoded here");
        };

        shell::Registrations registrations;
        const auto config = tolvex::config::app_config();
        registrations.components = {
            shell::modules::app_component(shell::modules::app_info(
                config, tolvex::config::package_info(), std::nullopt, true)),
            shell::modules::event_component(events),
            shell::modules::path_component(folders, [] { return std::string("/home/fuzz"); }),
            shell::modules::resources_component(resources),
            shell::modules::image_component(resources, decoders),
            shell::opener::component(),
        };
        registrations.command_handler = [](const shell::App& running, shell::Invoke& call) {
            if (call.command == "desktop_check_updates") g_network_task = true;
            return tolvex::desktop::dispatch(running, call);
        };
        auto access = shell::acl::AccessControl::create(tolvex::config::grant_table());
        if (!access.has_value()) {
            tolvex::fuzz::property_failed(__FILE__, __LINE__, "the grants load",
                                          access.error().message);
        }
        const auto& catalogue = tolvex::config::operation_catalogue();
        router = std::make_unique<shell::detail::Router>(
            std::move(registrations), std::move(access).value(),
            std::vector<std::string>(catalogue.begin(), catalogue.end()));
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

void check_envelope(const std::string& envelope, std::string_view message) {
    const std::string detail = "for " + printable(message);
    const auto json = nlohmann::ordered_json::parse(envelope, nullptr, false);
    FUZZ_ASSERT(!json.is_discarded(), "not JSON: " + printable(envelope) + " " + detail);
    FUZZ_ASSERT(json.is_object() && json.size() == 2, printable(envelope) + " " + detail);
    FUZZ_ASSERT(json.begin().key() == "ok" && json.begin()->is_boolean(),
                printable(envelope) + " " + detail);
    FUZZ_ASSERT(json.contains("value"), printable(envelope) + " " + detail);
    if (!json["ok"].get<bool>()) {
        FUZZ_ASSERT(json["value"].is_string(),
                    "an error that is not a string: " + printable(envelope) + " " + detail);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    tolvex::fuzz::Input input(data, size);
    const std::string_view address = input.line();
    const std::string label(input.line());

    shell::detail::CallerCache callers;
    while (!input.empty()) {
        const std::string_view message = input.line();
        shell::CallContext context;
        context.window_label = label;
        context.webview_label = label;
        context.origin = callers.resolve(address);

        std::vector<std::string> answers;
        g_network_task = false;
        h.router->accept(h.app, message, std::move(context), [&answers](std::string envelope) {
            answers.push_back(std::move(envelope));
        });
        h.backend->finish(g_network_task);
        FUZZ_ASSERT(answers.size() == 1,
                    std::to_string(answers.size()) + " answers for " + printable(message));
        check_envelope(answers.front(), message);
    }
    // The page goes away, and what it held with it.
    h.events->drop(label);
    h.resources->drop(label);
    FUZZ_ASSERT(h.resources->size() == 0, "resources outlive their page");
    return 0;
}
