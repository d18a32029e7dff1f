/*
 * Provides POSIX path text operations and the page-facing path component that wraps them. Every
 * operation works on strings only. segments splits a path on slashes and path_normalize folds "."
 * and "..", and join, resolve, dirname, basename and extname build on these two. The component
 * maps operation names to these functions and reads the working folder through an injected
 * function on each resolve. It gets the base folders through an injected resolver.
 */
#include <array>
#include <utility>

#include "../channel.hpp"
#include "modules.hpp"

namespace shell::modules {

namespace {

// Empty pieces are dropped, so "/a//b/" gives ["a", "b"] and "/" gives none. The loop condition
// lets the last piece after the final slash be taken.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) out.push_back(path.substr(at, end - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Both the name lookup and the number lookup in base_directory scan this table, so an enumerator
// missing here could not be resolved either way.
constexpr std::array<std::pair<std::string_view, BaseDirectory>, 23> kDirectoryNames = {{
    {"audio", BaseDirectory::Audio},
    {"cache", BaseDirectory::Cache},
    {"config", BaseDirectory::Config},
    {"data", BaseDirectory::Data},
    {"localData", BaseDirectory::LocalData},
    {"document", BaseDirectory::Document},
    {"download", BaseDirectory::Download},
    {"picture", BaseDirectory::Picture},
    {"public", BaseDirectory::Public},
    {"video", BaseDirectory::Video},
    {"resource", BaseDirectory::Resource},
    {"temp", BaseDirectory::Temp},
    {"appConfig", BaseDirectory::AppConfig},
    {"appData", BaseDirectory::AppData},
    {"appLocalData", BaseDirectory::AppLocalData},
    {"appCache", BaseDirectory::AppCache},
    {"appLog", BaseDirectory::AppLog},
    {"desktop", BaseDirectory::Desktop},
    {"executable", BaseDirectory::Executable},
    {"font", BaseDirectory::Font},
    {"home", BaseDirectory::Home},
    {"runtime", BaseDirectory::Runtime},
    {"template", BaseDirectory::Template},
}};

class PathComponent final : public Component {
 public:
    PathComponent(DirectoryResolver directories, std::function<std::string()> cwd)
        : m_directories(std::move(directories)), m_cwd(std::move(cwd)) {}

    std::string_view module() const override { return "path"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        // join and resolve take an array under "paths". Every other operation below first needs a
        // string "path", so an unknown operation without one gets the argument error rather than
        // not-supported.
        if (operation == "join" || operation == "resolve") {
            auto parts = strings_argument(call, "paths");
            if (!parts.has_value()) return;
            std::move(call.responder)
                .resolve(operation == "join" ? path_join(*parts) : path_resolve(*parts, m_cwd()));
            return;
        }
        if (operation == "resolveDirectory") {
            resolve_directory(call);
            return;
        }
        auto path = string_argument(call, "path");
        if (!path.has_value()) return;
        if (operation == "basename") {
            bool failed = false;
            const auto ext = optional_string_argument(call, "ext", failed);
            if (failed) return;
            std::move(call.responder).resolve(path_basename(*path, ext.value_or("")));
        } else if (operation == "dirname") {
            std::move(call.responder).resolve(path_dirname(*path));
        } else if (operation == "extname") {
            std::move(call.responder).resolve(path_extname(*path));
        } else if (operation == "isAbsolute") {
            // Only a leading slash counts, so "" and "a/b" are not absolute.
            std::move(call.responder).resolve(!path->empty() && path->front() == '/');
        } else if (operation == "normalize") {
            std::move(call.responder).resolve(path_normalize(*path));
        } else {
            std::move(call.responder).reject(detail::not_supported_error(call.command));
        }
    }

 private:
    void resolve_directory(Invoke& call) {
        const auto found = call.args.find("directory");
        // Absent and null both count as missing. This key may be a number or a string, so the
        // generic readers do not fit it.
        if (found == call.args.end() || found->is_null()) {
            std::move(call.responder)
                .reject(invalid_argument_error("directory", call.command,
                                               "missing required key directory"));
            return;
        }
        const auto directory = base_directory(*found);
        if (!directory.has_value()) {
            std::move(call.responder)
                .reject(invalid_argument_error("directory", call.command,
                                               "expected a base directory id or name"));
            return;
        }
        bool failed = false;
        const auto relative = optional_string_argument(call, "path", failed);
        if (failed) return;
        // The resolver is asked only after all arguments are valid, so a bad path argument never
        // reaches it.
        auto base = m_directories(*directory);
        if (!base.has_value()) {
            std::move(call.responder).reject(base.error().message);
            return;
        }
        if (!relative.has_value() || relative->empty()) {
            std::move(call.responder).resolve(path_normalize(base.value()));
            return;
        }
        // The text under the base folder, as written: an absolute path does not replace it.
        std::move(call.responder).resolve(path_join({base.value(), *relative}));
    }

    DirectoryResolver m_directories;
    std::function<std::string()> m_cwd;
};

}  // namespace

std::string path_normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (const auto part : segments(path)) {
        if (part == ".") continue;
        // Below the root, ".." cancels the previous name. A leading ".." stays on a relative path
        // and vanishes on an absolute one: "a/../../b" gives "../b" and "/a/../../b" gives "/b".
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(kept[i]);
    }
    // A trailing slash survives normalization: "a/b/" stays "a/b/" and "./" stays "./". "/"
    // already ends in a slash and is left as is.
    if (out.empty()) return trailing ? "./" : ".";
    if (trailing && out.back() != '/') out.push_back('/');
    return out;
}

std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        // Empty parts add nothing, and an absolute later part does not restart the path. ["/a",
        // "/b"] gives "/a/b", and no parts at all give ".".
        if (part.empty()) continue;
        if (!joined.empty()) joined.push_back('/');
        joined.append(part);
    }
    return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    // Parts are taken right to left, and the walk stops at the first absolute one: ["a", "/b",
    // "c"] gives "/b/c".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        if (it->front() == '/') break;
    }
    // A result still relative after the walk is taken under cwd: ["x"] with cwd "/home" gives
    // "/home/x", and no parts give cwd itself.
    if (resolved.empty() || resolved.front() != '/') {
        resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    }
    // Unlike normalize, resolve never ends in a slash, except for the root.
    return std::string(strip_trailing_slashes(path_normalize(resolved)));
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // A slash at index 0 keeps the root: "/a" gives "/", "/a/b/" gives "/a" and "a//b" gives "a".
    // "a" has no slash and gives ".".
    path = strip_trailing_slashes(path.substr(0, slash == 0 ? 1 : slash));
    return std::string(path);
}

std::string path_basename(std::string_view path, std::string_view suffix) {
    path = strip_trailing_slashes(path);
    // The root has no base name, and "" also gives "".
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The suffix is removed only when something is left: basename("b.txt", ".txt") is "b", but
    // basename(".txt", ".txt") stays ".txt".
    if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix)) {
        base.remove_suffix(suffix.size());
    }
    return std::string(base);
}

std::string path_extname(std::string_view path) {
    const std::string base = path_basename(path);
    // Only the last dot of the base name counts: "a/file.tar.gz" gives ".gz" and "a." gives ".",
    // and a dot in a folder, as in "a.b/c", is not seen.
    const auto dot = base.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

std::optional<BaseDirectory> base_directory(const nlohmann::json& id) {
    // Numbers match the enum values, so 3 gives Config and 0 or 24 give nothing. A float such as
    // 3.0 is not an integer here and gives nothing. Names compare exactly, including case.
    if (id.is_number_integer() || id.is_number_unsigned()) {
        const auto number = id.get<std::int64_t>();
        for (const auto& [name, directory] : kDirectoryNames) {
            if (static_cast<std::int64_t>(directory) == number) return directory;
        }
        return std::nullopt;
    }
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        for (const auto& [name, directory] : kDirectoryNames) {
            if (name == text) return directory;
        }
    }
    return std::nullopt;
}

std::shared_ptr<Component> path_component(DirectoryResolver directories,
                                          std::function<std::string()> cwd) {
    return std::make_shared<PathComponent>(std::move(directories), std::move(cwd));
}

}  // namespace shell::modules
