// The channel's call decoding through the router: the input's first line is the calling page's
// address, the second its window label, and the rest the calls of one post as the GTK transport
// sends them, one per line. Each call gets exactly one answer, a well-formed reply
// {"id":..,"ok":bool,"value":json}, whatever the text and whoever the caller, and the post one
// answer, each of whose lines is one such reply.
//
// The router has the opener, the portable core modules and the application's command handler,
// over the compiled-in grants. The backend runs loop tasks inline, as the unit tests' fake does,
// and runs the async runtime's tasks once the call is routed; the update check's task is dropped
// instead (it would go to the network), which answers through the responder's destructor.

#include <cstdint>
#include <iterator>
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
#include "wire.hpp"

namespace {

using tolvex::fuzz::printable;

class FuzzBackend final : public shell::AppBackend {
 public:
    void dispatch(shell::Task task) override { task(); }
    void spawn(shell::Task task) override { m_spawned.push_back(std::move(task)); }
    void system_open(std::string target, OpenDone done) override {
        spawn([target = std::move(target), done = std::move(done)] {
            done(target.empty() ? shell::Result<void>(shell::make_error("nothing to open"))
                                : shell::ok());
        });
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
    FUZZ_ASSERT(json.is_object() && json.size() == 3, printable(envelope) + " " + detail);
    // The id goes back as the call's leading id or parsed id gave it, else null.
    const auto id = json.begin();
    FUZZ_ASSERT(id.key() == "id" && (id->is_null() || id->is_string() || id->is_number_unsigned()),
                printable(envelope) + " " + detail);
    FUZZ_ASSERT(std::next(id).key() == "ok" && std::next(id)->is_boolean(),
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

    // The rest is what the channel's transport posts: the calls of one turn, one per line.
    const std::string_view calls = input.rest();
    const std::vector<std::string_view> each = shell::wire::split_calls(calls);
    std::vector<int> answered(each.size(), 0);
    std::vector<std::string> post_answers;
    std::vector<std::string> later;
    std::size_t taken = 0;
    shell::detail::CallerCache callers;
    g_network_task = false;
    shell::wire::take_posted_calls(
        calls,
        [&](std::string_view message, shell::wire::Answer answer) {
            FUZZ_ASSERT(taken < each.size() && message.data() == each[taken].data(),
                        "a call taken out of its line: " + printable(message));
            const std::size_t index = taken++;
            shell::CallContext context;
            context.window_label = label;
            context.webview_label = label;
            context.origin = callers.resolve(address);
            h.router->accept(h.app, message, std::move(context),
                             [&answered, &each, index, answer](std::string envelope) {
                                 answered[index] += 1;
                                 check_envelope(envelope, each[index]);
                                 answer(envelope);
                             });
        },
        [&post_answers](const std::string& text) { post_answers.push_back(text); },
        [&later](const std::string& text) { later.push_back(text); });
    h.backend->finish(g_network_task);

    FUZZ_ASSERT(taken == each.size(),
                std::to_string(taken) + " of " + std::to_string(each.size()) + " calls taken");
    for (std::size_t i = 0; i < each.size(); ++i) {
        FUZZ_ASSERT(answered[i] == 1,
                    std::to_string(answered[i]) + " answers for " + printable(each[i]));
    }
    FUZZ_ASSERT(post_answers.size() == 1,
                std::to_string(post_answers.size()) + " answers to one post");
    if (calls.find('\n') == std::string_view::npos) {
        FUZZ_ASSERT(later.empty(), "a post of one call answered by another way");
    } else {
        // Each line of the post's answer is one whole reply; with the later ones, one per call.
        std::size_t lines = 0;
        std::string_view rest = post_answers.front();
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            check_envelope(std::string(rest.substr(0, end)), "(a line of the post's answer)");
            lines += 1;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        FUZZ_ASSERT(lines + later.size() == each.size(),
                    std::to_string(lines) + " + " + std::to_string(later.size()) + " replies for " +
                        std::to_string(each.size()) + " calls");
    }
    // The page goes away, and what it held with it.
    h.events->drop(label);
    h.resources->drop(label);
    FUZZ_ASSERT(h.resources->size() == 0, "resources outlive their page");
    return 0;
}
