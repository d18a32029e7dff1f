#include "desktop/update_result.hpp"

#include <nlohmann/json.hpp>

#include "desktop/version.hpp"
#include "shell/invoke.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";
constexpr std::size_t kMaxDepth = 128;

// The reader itself has no depth limit; a scan outside strings bounds it before parsing.
bool nests_too_deep(std::string_view body) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<std::string> string_member(const nlohmann::json& document, const char* name) {
    if (!document.is_object()) return std::nullopt;
    const auto it = document.find(name);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::ordered_json optional_string(const std::optional<std::string>& value) {
    return value.has_value() ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

UpdateCheckResult failure_result(std::string_view current_version, std::string error) {
    UpdateCheckResult result;
    result.current_version = std::string(current_version);
    result.latest_version = std::string(current_version);
    result.error = std::move(error);
    return result;
}

shell::Result<UpdateCheckResult> read_release_document(std::string_view body,
                                                       std::string_view current_version) {
    // The reader would skip a byte-order mark; the document format has none. It also takes a NUL
    // byte for the end of its input and would ignore whatever follows; JSON text has none.
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos ||
        nests_too_deep(body)) {
        return shell::make_error(std::string(kDecodeError));
    }
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return shell::make_error(std::string(kDecodeError));

    UpdateCheckResult result;
    result.current_version = std::string(current_version);
    result.latest_version =
        string_member(document, "version").value_or(std::string(current_version));
    result.update_available = is_newer(result.latest_version, result.current_version);
    result.download_url = string_member(document, "downloadUrl");
    result.notes = string_member(document, "notes");
    return result;
}

std::string to_json(const UpdateCheckResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["currentVersion"] = result.current_version;
    json["latestVersion"] = result.latest_version;
    json["updateAvailable"] = result.update_available;
    json["downloadUrl"] = optional_string(result.download_url);
    json["notes"] = optional_string(result.notes);
    json["error"] = optional_string(result.error);
    return shell::to_compact_json(json);
}

}  // namespace tolvex::desktop
