/*
 * Unit tests for the shell's built-in path, app, event, resources and image modules, each driven
 * as a Component through Caller, which packs arguments into an Invoke and waits for the
 * Responder's Outcome. Path helpers, base-directory ids, image sniffing and the size cap are also
 * checked directly. The event bus and resource table are shared objects that the tests inspect
 * after the calls. Both key their entries by web view label, which is why calls pass "main", "aux"
 * or "other" to show that one view cannot reach another's registrations.
 */
#include "modules/modules.hpp"

#include <gtest/gtest.h>

#include <future>

#include "channel.hpp"
#include "fake_app.hpp"

namespace shell::modules {
namespace {

// Runs one operation of `component` as the page of `webview` would, and gives its outcome.
class Caller {
 public:
    // The command name is "module.operation", the same text the argument errors below quote. The
    // sink fulfils a shared promise, so the outcome arrives whether the component answers inline
    // or from the runtime. A failure is recorded if the outcome is not ready within ten seconds.
    Outcome call(Component& component, std::string_view operation, nlohmann::json args,
                 std::string webview = "main") {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        std::string command = std::string(component.module()) + "." + std::string(operation);
        Invoke invoke{command, std::move(args),
                      Responder(command, [promise](Outcome o) { promise->set_value(o); }),
                      CallContext{webview, webview, CallOrigin{true, "app://localhost/"}}};
        component.handle(m_app, operation, invoke, m_access);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
    nlohmann::json value(Component& component, std::string_view operation, nlohmann::json args,
                         std::string webview = "main") {
        const auto outcome = call(component, operation, std::move(args), std::move(webview));
        EXPECT_TRUE(outcome.success) << outcome.json;
        return nlohmann::json::parse(outcome.json);
    }
    // Error outcomes are JSON text. A JSON string is unwrapped so tests compare plain messages,
    // and any other shape is returned raw for the failure output.
    std::string error(Component& component, std::string_view operation, nlohmann::json args,
                      std::string webview = "main") {
        const auto outcome = call(component, operation, std::move(args), std::move(webview));
        EXPECT_FALSE(outcome.success) << outcome.json;
        const auto parsed = nlohmann::json::parse(outcome.json);
        return parsed.is_string() ? parsed.get<std::string>() : outcome.json;
    }

 private:
    // FakeBackend runs dispatched tasks inline and spawned ones on a real runtime. The access
    // control is built from an empty grant table.
    App m_app{std::make_shared<tolvex::testing::FakeBackend>()};
    acl::AccessControl m_access = acl::AccessControl::create(acl::GrantTable{}).value();
};

TEST(PathModule, Normalize) {
    struct Case {
        std::string_view in, out, why;
    };
    // "../a/../../b" shows the relative rule. The first ".." has nothing to cancel and stays, "a"
    // is cancelled by the next "..", and the last ".." again has nothing before it, giving
    // "../../b". At the root a ".." is dropped instead.
    constexpr Case kCases[] = {
        {"", ".", "empty is the current folder"},
        {"/", "/", "the root stays"},
        {"//a///b", "/a/b", "repeated slashes collapse"},
        {"/a/./b/../c", "/a/c", "dot and dot-dot resolve"},
        {"/../a", "/a", "dot-dot at the root stays at the root"},
        {"../a/../../b", "../../b", "a relative path keeps its leading dot-dots"},
        {"a/..", ".", "everything cancelled is the current folder"},
        {"a/b/", "a/b/", "a trailing slash is kept"},
        {"./", "./", "the current folder with its slash"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(path_normalize(c.in), c.out) << c.in;
    }
}

TEST(PathModule, JoinAndResolve) {
    // join concatenates every part with "/" and then normalizes, and empty parts add nothing:
    // "/a/b/../c/d" becomes "/a/c/d". resolve starts from the working folder and starts over at
    // each absolute part, so {"a","/b","c/"} from "/cwd" restarts at "/b" and ends at "/b/c"
    // without the trailing slash.
    EXPECT_EQ(path_join({"/a", "b/../c", "", "d"}), "/a/c/d");
    EXPECT_EQ(path_join({}), ".");
    EXPECT_EQ(path_join({"a", "/b"}), "a/b") << "join never restarts at an absolute part";
    EXPECT_EQ(path_resolve({"a", "/b", "c/"}, "/cwd"), "/b/c") << "restarts at the last root";
    EXPECT_EQ(path_resolve({"x/../y"}, "/home/u"), "/home/u/y");
    EXPECT_EQ(path_resolve({}, "/home/u"), "/home/u");
    EXPECT_EQ(path_resolve({"/"}, "/home/u"), "/");
}

TEST(PathModule, Components) {
    struct Case {
        std::string_view path, dirname, basename, extname, why;
    };
    // dirname and basename ignore a trailing slash. extname is the text from the last dot of the
    // basename unless that dot opens the name, so ".bashrc" has no extension and "name." has ".".
    constexpr Case kCases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt", ".txt", "an ordinary file"},
        {"/a/b/", "/a", "b", "", "a trailing slash is not a component"},
        {"/a", "/", "a", "", "a child of the root"},
        {"/", "/", "", "", "the root itself"},
        {"file", ".", "file", "", "no folder part"},
        {"", ".", "", "", "empty"},
        {"dir/.bashrc", "dir", ".bashrc", "", "a hidden file has no extension"},
        {"a/archive.tar.gz", "a", "archive.tar.gz", ".gz", "only the last extension"},
        {"a/name.", "a", "name.", ".", "a final dot is an empty extension"},
        {"a//b", "a", "b", "", "repeated slashes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(path_dirname(c.path), c.dirname) << c.path;
        EXPECT_EQ(path_basename(c.path), c.basename) << c.path;
        EXPECT_EQ(path_extname(c.path), c.extname) << c.path;
    }
    // The suffix is removed only when something remains, so ".txt" stays whole, and a suffix that
    // does not match leaves the name as it is.
    EXPECT_EQ(path_basename("/a/c.txt", ".txt"), "c");
    EXPECT_EQ(path_basename("/a/.txt", ".txt"), ".txt") << "the suffix may not be all of it";
    EXPECT_EQ(path_basename("/a/c.txt", ".md"), "c.txt");
}

TEST(PathModule, BaseDirectoryIds) {
    struct Case {
        nlohmann::json id;
        std::optional<BaseDirectory> directory;
        std::string_view why;
    };
    // An id is accepted either as an integer from 1 through 23 or as an exact name. A numeric
    // string, a fraction or null maps to nothing, which resolveDirectory reports as an argument
    // error.
    const Case kCases[] = {
        {1, BaseDirectory::Audio, "the first number"},
        {23, BaseDirectory::Template, "the last number"},
        {0, std::nullopt, "below the range"},
        {24, std::nullopt, "above the range"},
        {"appData", BaseDirectory::AppData, "a name"},
        {"AppData", std::nullopt, "names are case-sensitive"},
        {"7", std::nullopt, "a number in a string is not a number"},
        {1.5, std::nullopt, "a fraction"},
        {nullptr, std::nullopt, "null"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base_directory(c.id), c.directory) << c.id.dump();
    }
}

TEST(PathModule, Operations) {
    std::vector<BaseDirectory> asked;
    // The resolver records each directory it is asked for and fails for Runtime, so the error path
    // can be checked. The second callback fixes resolve's starting folder at "/work".
    auto component = path_component(
        [&asked](BaseDirectory directory) -> Result<std::string> {
            asked.push_back(directory);
            if (directory == BaseDirectory::Runtime) return make_error("no runtime folder");
            return std::string("/home/u/.local/share/");
        },
        [] { return std::string("/work"); });
    Caller caller;
    EXPECT_EQ(caller.value(*component, "basename", {{"path", "/a/b.png"}, {"ext", ".png"}}), "b");
    EXPECT_EQ(caller.value(*component, "isAbsolute", {{"path", "/x"}}), true);
    EXPECT_EQ(caller.value(*component, "isAbsolute", {{"path", "x"}}), false);
    EXPECT_EQ(caller.value(*component, "resolve", {{"paths", {"a", "b"}}}), "/work/a/b");
    // Id 14 reaches the resolver as AppData, as the asked list at the end shows. Without a path,
    // the base comes back untouched, trailing slash included.
    EXPECT_EQ(caller.value(*component, "resolveDirectory", {{"directory", 14}}),
              "/home/u/.local/share/");
    // With a path, base and path are joined and normalized: "/home/u/.local/share/" plus
    // "logs/../x.db" becomes "/home/u/.local/share/x.db".
    EXPECT_EQ(caller.value(*component, "resolveDirectory",
                           {{"directory", "appData"}, {"path", "logs/../x.db"}}),
              "/home/u/.local/share/x.db");
    // The resolver's own message is passed through as the error text.
    EXPECT_EQ(caller.error(*component, "resolveDirectory", {{"directory", "runtime"}}),
              "no runtime folder");
    // The calls made two AppData lookups and one Runtime lookup, in call order; basename,
    // isAbsolute and resolve never called the resolver.
    EXPECT_EQ(asked, (std::vector<BaseDirectory>{BaseDirectory::AppData, BaseDirectory::AppData,
                                                 BaseDirectory::Runtime}));
}

TEST(PathModule, ArgumentErrors) {
    auto component = path_component([](BaseDirectory) { return Result<std::string>("/x"); },
                                    [] { return std::string("/"); });
    Caller caller;
    struct Case {
        std::string_view operation;
        nlohmann::json args;
        std::string_view error;
    };
    // Each message names the argument, the full "module.operation" command and a reason. An
    // optional key such as ext must still have the right type when present.
    const Case kCases[] = {
        {"basename", nlohmann::json::object(),
         "Invalid argument path for command path.basename: missing required key path"},
        {"dirname",
         {{"path", 3}},
         "Invalid argument path for command path.dirname: invalid type: number, expected a "
         "string"},
        {"join",
         {{"paths", {"a", 1}}},
         "Invalid argument paths for command path.join: expected an array of strings"},
        {"basename",
         {{"path", "a"}, {"ext", false}},
         "Invalid argument ext for command path.basename: expected a string"},
        {"resolveDirectory",
         {{"directory", 99}},
         "Invalid argument directory for command path.resolveDirectory: expected a base "
         "directory id or name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.operation));
        EXPECT_EQ(caller.error(*component, c.operation, c.args), c.error);
    }
}

TEST(AppModule, AnswersFromTheConfiguration) {
    // The configured name and version take precedence, so the package's values are never seen
    // here. app_info's third argument is what getPackagingType answers, with nullopt becoming
    // null, and its fourth is what supportsMultipleWindows answers.
    AppConfig config;
    config.product_name = "Tolvex";
    config.version = "1.0.1";
    config.identifier = "com.tolvex.app";
    PackageInfo package;
    package.name = "other";
    package.version = SemVer{9, 9, 9, "", ""};
    auto component = app_component(app_info(config, package, std::nullopt, true));
    Caller caller;
    EXPECT_EQ(caller.value(*component, "getName", {}), "Tolvex");
    EXPECT_EQ(caller.value(*component, "getVersion", {}), "1.0.1");
    EXPECT_EQ(caller.value(*component, "getIdentifier", {}), "com.tolvex.app");
    EXPECT_EQ(caller.value(*component, "getShellVersion", {}), std::string(kShellVersion));
    EXPECT_EQ(caller.value(*component, "getPackagingType", {}), nullptr);
    EXPECT_EQ(caller.value(*component, "supportsMultipleWindows", {}), true);
    // An operation the platform lacks answers with an error naming the command.
    EXPECT_EQ(caller.error(*component, "hide", {}),
              "Command app.hide is not supported on this platform");
}

TEST(AppModule, FallsBackToThePackage) {
    AppConfig config;
    config.identifier = "id";
    PackageInfo package;
    package.name = "pkg";
    package.version = SemVer{2, 3, 4, "rc.1", ""};
    // With no product name or version configured, both come from the package. The version is
    // printed as major.minor.patch, then "-" and the prerelease: {2,3,4,"rc.1"} gives
    // "2.3.4-rc.1".
    const auto info = app_info(config, package, std::string("deb"), false);
    EXPECT_EQ(info.name, "pkg");
    EXPECT_EQ(info.version, "2.3.4-rc.1");
    auto component = app_component(info);
    Caller caller;
    EXPECT_EQ(caller.value(*component, "getPackagingType", {}), "deb");
    EXPECT_EQ(caller.value(*component, "supportsMultipleWindows", {}), false);
}

TEST(AppModule, ListenersArePerWebview) {
    auto component = app_component(AppInfo{});
    Caller caller;
    // A registration belongs to the web view that made it, so "other" cannot remove the one "main"
    // made, and once it is removed a second removal fails.
    const nlohmann::json listener = {{"event", "back"}, {"handler", 4}};
    EXPECT_EQ(caller.value(*component, "registerListener", listener), nullptr);
    EXPECT_FALSE(caller.call(*component, "removeListener", listener, "other").success)
        << "another web view's registration is not removed";
    EXPECT_EQ(caller.value(*component, "removeListener", listener), nullptr);
    EXPECT_FALSE(caller.call(*component, "removeListener", listener).success)
        << "removed once only";
}

struct Delivered {
    std::string webview;
    nlohmann::json detail;
};

TEST(EventModule, EmitReachesListenersOfTheName) {
    std::vector<Delivered> delivered;
    // The sender is called once per delivery with the target web view's label and the detail as
    // JSON text, which the test parses back.
    auto bus = std::make_shared<EventBus>([&](const std::string& label, std::string detail) {
        delivered.push_back({label, nlohmann::json::parse(detail)});
    });
    auto component = event_component(bus);
    Caller caller;
    // listen answers with the handler number it was given. The same handler in two web views makes
    // two separate registrations.
    EXPECT_EQ(caller.value(*component, "listen", {{"event", "saved"}, {"handler", 1}}, "main"), 1);
    EXPECT_EQ(caller.value(*component, "listen", {{"event", "saved"}, {"handler", 1}}, "aux"), 1);
    EXPECT_EQ(caller.value(*component, "listen", {{"event", "other"}, {"handler", 2}}, "main"), 2);
    // Delivery follows listening order and reaches only listeners of the emitted name, so handler
    // 2, listening for "other", gets nothing. The detail carries the event name, the listener's
    // handler as id, and the payload.
    EXPECT_EQ(caller.value(*component, "emit", {{"event", "saved"}, {"payload", {{"n", 3}}}}),
              nullptr);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].webview, "main");
    EXPECT_EQ(delivered[0].detail,
              nlohmann::json({{"event", "saved"}, {"id", 1}, {"payload", {{"n", 3}}}}));
    EXPECT_EQ(delivered[1].webview, "aux");

    delivered.clear();
    // emitTo with a plain label reaches only that view's listeners, and a missing payload is
    // delivered as null.
    EXPECT_EQ(caller.value(*component, "emitTo", {{"target", "aux"}, {"event", "saved"}}), nullptr);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].webview, "aux");
    EXPECT_EQ(delivered[0].detail["payload"], nullptr);

    delivered.clear();
    // A target object with kind "Any" reaches listeners in every web view, as a plain emit does.
    EXPECT_EQ(
        caller.value(*component, "emitTo", {{"target", {{"kind", "Any"}}}, {"event", "saved"}}),
        nullptr);
    EXPECT_EQ(delivered.size(), 2u);
}

TEST(EventModule, UnlistenAndDropEndDelivery) {
    std::vector<std::string> delivered;
    auto bus = std::make_shared<EventBus>(
        [&](const std::string& label, std::string) { delivered.push_back(label); });
    auto component = event_component(bus);
    Caller caller;
    (void)caller.value(*component, "listen", {{"event", "e"}, {"handler", 1}}, "main");
    (void)caller.value(*component, "listen", {{"event", "e"}, {"handler", 1}}, "aux");
    // unlisten takes the handler number and removes it only for the calling web view. Removing one
    // that is already gone still answers null.
    EXPECT_EQ(caller.value(*component, "unlisten", {{"eventId", 1}}, "main"), nullptr);
    EXPECT_EQ(caller.value(*component, "unlisten", {{"eventId", 1}}, "main"), nullptr)
        << "a second unlisten is harmless";
    // emit returns the number of deliveries it made, so the test can count them without the
    // sender.
    EXPECT_EQ(bus->emit("e", nullptr), 1u);
    EXPECT_EQ(delivered, std::vector<std::string>{"aux"}) << "only the caller's handler went";
    // Dropping a label removes every registration of that web view.
    bus->drop("aux");
    EXPECT_EQ(bus->emit("e", nullptr), 0u);
}

TEST(EventModule, ArgumentErrors) {
    auto component = event_component(std::make_shared<EventBus>([](auto&&...) {}));
    Caller caller;
    struct Case {
        std::string_view operation;
        nlohmann::json args;
        std::string_view error;
    };
    // Event names must be non-empty and use only the listed characters. handler and eventId must
    // be non-negative integers up to the bound in the message, and a string holding a number is
    // refused. An emitTo target must be a label or an object with a label, so a bare number fails.
    const Case kCases[] = {
        {"listen",
         {{"event", "a b"}, {"handler", 1}},
         "Invalid argument event for command event.listen: event names use only letters, digits "
         "and the characters - / : _"},
        {"listen",
         {{"event", ""}, {"handler", 1}},
         "Invalid argument event for command event.listen: event names use only letters, digits "
         "and the characters - / : _"},
        {"listen",
         {{"event", "a"}, {"handler", -1}},
         "Invalid argument handler for command event.listen: expected an integer from 0 to "
         "9007199254740991"},
        {"listen",
         {{"event", "a"}},
         "Invalid argument handler for command event.listen: missing required key handler"},
        {"emitTo",
         {{"event", "a"}, {"target", 5}},
         "Invalid argument target for command event.emitTo: expected a label or an object with "
         "a label"},
        {"unlisten",
         {{"eventId", "1"}},
         "Invalid argument eventId for command event.unlisten: expected an integer from 0 to "
         "9007199254740991"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(caller.error(*component, c.operation, c.args), c.error);
    }
}

TEST(ResourcesModule, OwnedByTheirWebview) {
    auto table = std::make_shared<ResourceTable>();
    // Each added resource gets its own id and is owned by the web view that added it.
    const auto first = table->add("main", std::make_shared<const RgbaImage>());
    const auto second = table->add("aux", std::make_shared<const RgbaImage>());
    EXPECT_NE(first, second);
    auto component = resources_component(table);
    Caller caller;
    // A resource owned by another web view gets the same "no such resource" answer as an id that
    // does not exist.
    EXPECT_EQ(caller.error(*component, "close", {{"rid", second}}, "main"),
              "Invalid argument rid for command resources.close: no such resource");
    EXPECT_EQ(caller.value(*component, "close", {{"rid", first}}, "main"), nullptr);
    EXPECT_FALSE(caller.call(*component, "close", {{"rid", first}}, "main").success)
        << "closed once only";
    // The refused close left "aux"'s resource in place, and drop then removes everything that view
    // owns.
    EXPECT_EQ(table->size(), 1u);
    table->drop("aux");
    EXPECT_EQ(table->size(), 0u);
}

TEST(ImageModule, FromRgbaRoundTrip) {
    auto table = std::make_shared<ResourceTable>();
    auto component = image_component(table, ImageDecoders{});
    Caller caller;
    // Two pixels of four channels each: width 2 × height 1 × 4 = 8 bytes, the length fromRgba
    // requires.
    const std::vector<int> pixels = {1, 2, 3, 255, 4, 5, 6, 128};
    const auto rid =
        caller.value(*component, "fromRgba", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(caller.value(*component, "size", {{"rid", rid}}),
              nlohmann::json({{"width", 2}, {"height", 1}}));
    EXPECT_EQ(caller.value(*component, "rgba", {{"rid", rid}}), nlohmann::json(pixels));
    // The image sits in the resource table under "main", so "aux" gets "no such image" for the
    // same rid.
    EXPECT_EQ(caller.error(*component, "size", {{"rid", rid}}, "aux"),
              "Invalid argument rid for command image.size: no such image");
    // With width 1 and height 1 only 4 bytes are expected, so the 8-byte array fails the length
    // check. A value above 255 fails the element check instead.
    EXPECT_EQ(
        caller.error(*component, "fromRgba", {{"rgba", pixels}, {"width", 1}, {"height", 1}}),
        "Invalid argument rgba for command image.fromRgba: expected width * height * 4 bytes");
    EXPECT_EQ(caller.error(*component, "fromRgba",
                           {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}),
              "Invalid argument rgba for command image.fromRgba: expected an array of integers "
              "from 0 to 255");
}

TEST(ImageModule, DecodersRunAndFailAsValues) {
    auto table = std::make_shared<ResourceTable>();
    ImageDecoders decoders;
    // The stub decoder makes a 1×1 image whose first channel is the first input byte, so the rgba
    // answer shows that this decoder ran.
    decoders.from_bytes = [](const std::vector<std::uint8_t>& bytes) -> Result<RgbaImage> {
        if (bytes.empty()) return make_error("no data");
        return RgbaImage{1, 1, {bytes[0], 0, 0, 255}};
    };
    decoders.from_path = [](const std::string& path) -> Result<RgbaImage> {
        return make_error("cannot open " + path);
    };
    auto component = image_component(table, decoders);
    Caller caller;
    // Bytes that announce a PNG; what the decoder makes of them is its own affair.
    const nlohmann::json png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto rid = caller.value(*component, "fromBytes", {{"bytes", png}});
    EXPECT_EQ(caller.value(*component, "rgba", {{"rid", rid}}), nlohmann::json({0x89, 0, 0, 255}));
    // An empty array fails the format check before the decoder runs, so the decoder's own "no
    // data" message never appears.
    EXPECT_EQ(caller.error(*component, "fromBytes", {{"bytes", nlohmann::json::array()}}),
              "the image format is not supported: PNG, JPEG, GIF, BMP, ICO and WebP are read");
#ifdef _WIN32
    const std::string missing = "C:\\nope.png";
#else
    const std::string missing = "/nope.png";
#endif
    // A decoder error for a path that passed validation comes back unchanged. Only the one
    // successful fromBytes call left an entry in the table.
    EXPECT_EQ(caller.error(*component, "fromPath", {{"path", missing}}), "cannot open " + missing);
    EXPECT_EQ(table->size(), 1u);
}

// Only the common still-image formats reach a decoder, and no image larger than the cap is made.
TEST(ImageModule, RefusesOtherFormatsAndLargeImages) {
    struct Sniff {
        std::string_view head;
        std::optional<ImageFormat> format;
    };
    using namespace std::string_view_literals;
    // Each case pairs a file's leading bytes with the format the sniffer should report. Truncated,
    // unlisted and empty headers give nothing.
    const Sniff kSniffs[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, ImageFormat::Png},
        {"\xff\xd8\xff\xe0\0\x10JFIF"sv, ImageFormat::Jpeg},
        {"GIF89a\1\0\1\0"sv, ImageFormat::Gif},
        {"GIF87a"sv, ImageFormat::Gif},
        {"BM6\0\0\0"sv, ImageFormat::Bmp},
        {"\0\0\1\0\1\0\x10\x10"sv, ImageFormat::Ico},
        {"RIFF\x10\0\0\0WEBPVP8 "sv, ImageFormat::Webp},
        {"\0\0\1\0\0\0"sv, std::nullopt},  // an icon of no images
        {"\0\0\2\0\1\0"sv, std::nullopt},  // a cursor
        {"RIFF\x10\0\0\0AVI "sv, std::nullopt},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"sv, std::nullopt},
        {"/* XPM */\nstatic char *x[] = {"sv, std::nullopt},
        {"II*\0"sv, std::nullopt},        // TIFF
        {"\x89PNG\r\n"sv, std::nullopt},  // cut short
        {""sv, std::nullopt},
    };
    for (const auto& c : kSniffs) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.head.data());
        EXPECT_EQ(sniff_image_format(data, c.head.size()), c.format) << c.head;
    }

    // The cap is on width × height × 4 bytes. 2048 × 2048 is 4194304 pixels (4 << 20), or 16777216
    // bytes, exactly the limit, so one more row exceeds it. A zero side fits whatever the other
    // is, negative sizes never fit, and a product too large for 64 bits is refused rather than
    // wrapping.
    EXPECT_TRUE(image_fits(2048, 2048));
    EXPECT_FALSE(image_fits(2048, 2049));
    EXPECT_TRUE(image_fits(1, 4 << 20));
    EXPECT_FALSE(image_fits(1, (4 << 20) + 1));
    EXPECT_TRUE(image_fits(0, INT64_MAX));
    EXPECT_FALSE(image_fits(INT64_MAX, INT64_MAX)) << "no overflow";
    EXPECT_FALSE(image_fits(-1, -1));

    auto table = std::make_shared<ResourceTable>();
    int decoded = 0;
    ImageDecoders decoders;
    decoders.from_bytes = [&decoded](const std::vector<std::uint8_t>&) -> Result<RgbaImage> {
        ++decoded;
        // 4096 × 4096 × 4 bytes is four times the cap, so the limit also applies to what a decoder
        // returns, not only to requested sizes.
        return RgbaImage{4096, 4096, {}};  // a decoder that does not keep to the cap
    };
    decoders.from_path = [](const std::string&) -> Result<RgbaImage> {
        return RgbaImage{1 << 15, 1 << 15, {}};
    };
    auto component = image_component(table, decoders);
    Caller caller;
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\"/>";
    // The SVG bytes fail the sniff, so the decoder counter stays at zero.
    EXPECT_EQ(caller.error(*component, "fromBytes",
                           {{"bytes", std::vector<std::uint8_t>(svg.begin(), svg.end())}}),
              "the image format is not supported: PNG, JPEG, GIF, BMP, ICO and WebP are read");
    EXPECT_EQ(decoded, 0);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::string too_large = "the image is too large: more than 16777216 bytes of pixels";
    EXPECT_EQ(caller.error(*component, "fromBytes", {{"bytes", png}}), too_large);
    // The header reached the decoder once, and its oversized result was then refused.
    EXPECT_EQ(decoded, 1);
#ifdef _WIN32
    EXPECT_EQ(caller.error(*component, "fromPath", {{"path", "C:\\big.png"}}), too_large);
#else
    EXPECT_EQ(caller.error(*component, "fromPath", {{"path", "/big.png"}}), too_large);
#endif
    // Only 4 bytes are given for a 2049 × 2048 image, yet the error is about size, so the cap is
    // checked before the byte count.
    EXPECT_EQ(caller.error(*component, "fromRgba",
                           {{"rgba", {1, 2, 3, 4}}, {"width", 2049}, {"height", 2048}}),
              too_large);
    // None of the refused images reached the table.
    EXPECT_EQ(table->size(), 0u);
}

TEST(ImageModule, FromPathReadsOnlyAbsoluteLocalPaths) {
    auto read = std::make_shared<std::vector<std::string>>();
    ImageDecoders decoders;
    decoders.from_bytes = [](const std::vector<std::uint8_t>&) -> Result<RgbaImage> {
        return make_error("unused");
    };
    decoders.from_path = [read](const std::string& path) -> Result<RgbaImage> {
        read->push_back(path);
        return make_error("cannot open " + path);
    };
    auto component = image_component(std::make_shared<ResourceTable>(), decoders);
    Caller caller;
    const std::string prefix = "Invalid argument path for command image.fromPath: ";
    struct Case {
        std::string path;
        std::string reason;
    };
    // A path must be absolute, have no "." or ".." component, hold no control character and be
    // valid UTF-8, and on Windows it must be on a drive rather than a network share. Each failure
    // has its own reason after the common prefix.
    const Case kCases[] = {
        {"icon.png", "expected an absolute path"},
        {"../../etc/passwd", "expected an absolute path"},
        {"", "expected an absolute path"},
#ifdef _WIN32
        {"C:\\Users\\..\\secret.png", "the path has a \".\" or \"..\" component"},
        {"\\\\server\\share\\x.png", "expected a local path on a drive"},
#else
        {"/home/ana/../bob/x.png", "the path has a \".\" or \"..\" component"},
        {"/home/ana/./x.png", "the path has a \".\" or \"..\" component"},
#endif
        {std::string("/x\npng"), "the path holds a control character or is not valid UTF-8"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(caller.error(*component, "fromPath", {{"path", c.path}}), prefix + c.reason);
    }
    // Validation runs before the decoder, so the recording decoder sees none of these paths.
    EXPECT_TRUE(read->empty()) << "a refused path is never read";
}

}  // namespace
}  // namespace shell::modules
