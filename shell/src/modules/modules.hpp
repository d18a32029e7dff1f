#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/builder.hpp"
#include "shell/config.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

// The shell's core modules that need no platform code: each is a Component the backend registers
// for every application, before the application's own components. What varies by platform (the
// base folders, image decoding, event delivery) comes in as functions.
namespace shell::modules {

// The shell's own version, answered by `app.getShellVersion`.
inline constexpr std::string_view kShellVersion = "0.1.0";

// What `app.*` answers; fixed for the life of the process.
struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::optional<std::string> packaging_type;  // null: not installed from a package
    bool multiple_windows = true;
};

// Name and version from the configuration, falling back to the package information.
AppInfo app_info(const AppConfig& config, const PackageInfo& package,
                 std::optional<std::string> packaging_type, bool multiple_windows);
std::shared_ptr<Component> app_component(AppInfo info);

// POSIX path text operations; none of them looks at the file system.
std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
// `cwd` is the absolute folder that relative parts are taken from.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view suffix = {});
std::string path_extname(std::string_view path);

// The base folders of `path.resolveDirectory`. The numbers are the ids a page may pass instead
// of the names (in parentheses): they are this shell's, and fixed.
enum class BaseDirectory : int {
    Audio = 1,          // "audio"
    Cache = 2,          // "cache"
    Config = 3,         // "config"
    Data = 4,           // "data"
    LocalData = 5,      // "localData"
    Document = 6,       // "document"
    Download = 7,       // "download"
    Picture = 8,        // "picture"
    Public = 9,         // "public"
    Video = 10,         // "video"
    Resource = 11,      // "resource"
    Temp = 12,          // "temp"
    AppConfig = 13,     // "appConfig"
    AppData = 14,       // "appData"
    AppLocalData = 15,  // "appLocalData"
    AppCache = 16,      // "appCache"
    AppLog = 17,        // "appLog"
    Desktop = 18,       // "desktop"
    Executable = 19,    // "executable"
    Font = 20,          // "font"
    Home = 21,          // "home"
    Runtime = 22,       // "runtime"
    Template = 23,      // "template"
};
// A number or a name as above; nothing for anything else.
std::optional<BaseDirectory> base_directory(const nlohmann::json& id);

// Gives the absolute folder for `directory`, or an error when the system has none. Runs on the
// loop thread; must not block.
using DirectoryResolver = std::function<Result<std::string>(BaseDirectory directory)>;
// `cwd` gives the folder `path.resolve` starts from.
std::shared_ptr<Component> path_component(DirectoryResolver directories,
                                          std::function<std::string()> cwd);

// Listeners of page events, by web view. Thread-safe.
class EventBus {
 public:
    // Carries one event to the page of `webview_label`: `detail` is the JSON text
    // {"event":name,"id":handler,"payload":value}. Called with no lock held, on the thread
    // that emitted.
    using Deliver = std::function<void(const std::string& webview_label, std::string detail)>;

    explicit EventBus(Deliver deliver) : m_deliver(std::move(deliver)) {}

    void listen(const CallContext& caller, std::string event, std::int64_t handler);
    // True when the caller had that handler.
    bool unlisten(const CallContext& caller, std::int64_t handler);
    // Delivers to every listener of `event`, or only to those in the window or web view
    // labelled `target` when one is given. Returns how many handlers it reached.
    std::size_t emit(std::string_view event, const nlohmann::json& payload,
                     const std::optional<std::string>& target = std::nullopt);
    // The page of `webview_label` went away, and its handlers with it.
    void drop(std::string_view webview_label);

 private:
    struct Listener {
        std::string window_label;
        std::string webview_label;
        std::string event;
        std::int64_t handler = 0;
    };
    Deliver m_deliver;
    std::mutex m_mutex;
    std::vector<Listener> m_listeners;
};

// Event names: letters, digits and "-", "/", ":", "_"; not empty.
bool valid_event_name(std::string_view name);
std::shared_ptr<Component> event_component(std::shared_ptr<EventBus> bus);

// Objects a page holds by a numeric id, each owned by the web view that made it. Thread-safe.
class ResourceTable {
 public:
    using Resource = std::variant<std::shared_ptr<const RgbaImage>>;

    std::uint32_t add(std::string_view owner, Resource resource);
    // Nothing when `id` is unknown or belongs to another web view.
    std::optional<Resource> get(std::string_view owner, std::uint32_t id) const;
    bool close(std::string_view owner, std::uint32_t id);
    // The page of `owner` went away; its resources go too.
    void drop(std::string_view owner);
    std::size_t size() const;

 private:
    struct Held {
        std::string owner;
        Resource resource;
    };
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;
    std::map<std::uint32_t, Held> m_held;
};

std::shared_ptr<Component> resources_component(std::shared_ptr<ResourceTable> table);

// The largest image the image operations hold: width * height * 4 bytes of pixels (2048 x 2048).
// Its pixels as JSON numbers, as image.rgba answers them and image.fromRgba takes them, are at most
// 64 MiB of text: the channel's limit on a call (detail::kMaxCallBytes).
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{16} << 20;
// True when an image of `width` x `height` is within kMaxImageBytes (overflow-safe; negative
// sides never are).
bool image_fits(std::int64_t width, std::int64_t height);
// "the image is too large: more than 16777216 bytes of pixels"
std::string image_too_large_error();

// The still-image formats the image operations read; anything else is refused before a decoder
// sees it.
enum class ImageFormat { Png, Jpeg, Gif, Bmp, Ico, Webp };
// The format the first bytes of `data` announce, or nothing.
std::optional<ImageFormat> sniff_image_format(const std::uint8_t* data, std::size_t size);
// "png", "jpeg", "gif", "bmp", "ico", "webp".
std::string_view image_format_name(ImageFormat format);
// "the image format is not supported: PNG, JPEG, GIF, BMP, ICO and WebP are read"
std::string unsupported_image_error();

// Decoders of encoded images in the formats above (a platform may lack one and say so).
// Thread-safe; may block: they run on the async runtime. Each refuses an image larger than
// kMaxImageBytes before it makes a buffer for its pixels.
struct ImageDecoders {
    std::function<Result<RgbaImage>(const std::vector<std::uint8_t>& bytes)> from_bytes;
    std::function<Result<RgbaImage>(const std::string& path)> from_path;
};
std::shared_ptr<Component> image_component(std::shared_ptr<ResourceTable> table,
                                           ImageDecoders decoders);

// Reads an optional string argument: nothing when absent or null; answers the argument error
// and sets `failed` when it is of another type.
std::optional<std::string> optional_string_argument(Invoke& call, std::string_view name,
                                                    bool& failed);
// Reads a required integer argument within [min, max]; answers the argument error otherwise.
std::optional<std::int64_t> integer_argument(Invoke& call, std::string_view name, std::int64_t min,
                                             std::int64_t max);
// Reads the required finite numbers `x` and `y`; answers the argument error otherwise.
std::optional<std::pair<double, double>> point_argument(Invoke& call);
// Reads a required array of strings; answers the argument error otherwise.
std::optional<std::vector<std::string>> strings_argument(Invoke& call, std::string_view name);
// Reads a required array of integers 0..255; answers the argument error otherwise.
std::optional<std::vector<std::uint8_t>> bytes_argument(Invoke& call, std::string_view name);

}  // namespace shell::modules
