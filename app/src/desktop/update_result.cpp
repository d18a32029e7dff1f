#include "desktop/update_result.hpp"

#include <nlohmann/json.hpp>

#include "desktop/version.hpp"
#include "shell/invoke.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";
// The reader itself has no depth limit; a scan outside strings bounds it before parsing.
constexpr std::size_t kMaxDepth = 128;

// Reads the document as a stream of events and keeps only the three members: a tree of the whole
// value would take many times the size of the body (tens of bytes for every "[]," of it).
// Members are matched like a tree's lookup would: in the top-level object only, by exact name,
// the last of a repeated name winning.
class MemberReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
    std::optional<std::string> version;
    std::optional<std::string> download_url;
    std::optional<std::string> notes;

    bool null() override { return scalar(); }
    bool boolean(bool /*value*/) override { return scalar(); }
    bool number_integer(number_integer_t /*value*/) override { return scalar(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return scalar(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return scalar();
    }
    bool string(string_t& value) override {
        if (m_depth == 1 && m_member != nullptr) *m_member = std::move(value);
        m_member = nullptr;
        return true;
    }
    bool binary(binary_t& /*value*/) override { return scalar(); }
    bool start_object(std::size_t /*elements*/) override { return open(); }
    bool key(string_t& name) override {
        // Depth 1 is inside the top-level value, so a key there is one of the document object's.
        m_member = nullptr;
        if (m_depth != 1) return true;
        if (name == "version") m_member = &version;
        if (name == "downloadUrl") m_member = &download_url;
        if (name == "notes") m_member = &notes;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*elements*/) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

 private:
    // A member that holds anything but a string (an object or array included) counts as absent.
    bool scalar() {
        if (m_depth == 1 && m_member != nullptr) m_member->reset();
        m_member = nullptr;
        return true;
    }
    bool open() {
        scalar();
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
    std::optional<std::string>* m_member = nullptr;
};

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
        shell::json_nests_deeper_than(body, kMaxDepth)) {
        return shell::make_error(std::string(kDecodeError));
    }
    MemberReader reader;
    // Strict: the one value must end the body, apart from white space.
    if (!nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true)) {
        return shell::make_error(std::string(kDecodeError));
    }

    UpdateCheckResult result;
    result.current_version = std::string(current_version);
    result.latest_version = std::move(reader.version).value_or(std::string(current_version));
    result.update_available = is_newer(result.latest_version, result.current_version);
    result.download_url = std::move(reader.download_url);
    result.notes = std::move(reader.notes);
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
