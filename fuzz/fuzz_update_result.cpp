// The release-document reader and the update-result writer. Any bytes in (after an optional
// first line naming the current version, when the first byte is odd); out comes either the decode
// error or a result, and either way the writer's text is valid JSON of the fixed shape:
// {"currentVersion":s,"latestVersion":s,"updateAvailable":b,"downloadUrl":s|null,
//  "notes":s|null,"error":s|null}, members in that order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/update_result.hpp"
#include "desktop/version.hpp"
#include "fuzz_support.hpp"
#include "idna.hpp"

namespace {

using tolvex::desktop::UpdateCheckResult;
using tolvex::fuzz::printable;

// Accepts the only two shapes a nullable member may take; the checks below apply it to
// downloadUrl, notes and error.
bool string_or_null(const nlohmann::ordered_json& value) {
    return value.is_string() || value.is_null();
}

// Writes `result` with to_json and reparses the text as ordered_json, which keeps member order;
// any shape that differs aborts the run through FUZZ_ASSERT with the written text as the report.
void check_written(const UpdateCheckResult& result) {
    const std::string text = tolvex::desktop::to_json(result);
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    FUZZ_ASSERT(!json.is_discarded(), "not JSON: " + printable(text));
    // Exactly six members are required first, so the walk below advances `i` at most six times and
    // never reads past the end of kOrder.
    FUZZ_ASSERT(json.is_object() && json.size() == 6, printable(text));
    static constexpr const char* kOrder[] = {"currentVersion", "latestVersion", "updateAvailable",
                                             "downloadUrl",    "notes",         "error"};
    std::size_t i = 0;
    for (const auto& member : json.items()) {
        FUZZ_ASSERT(member.key() == kOrder[i++], "members out of order: " + printable(text));
    }
    FUZZ_ASSERT(json["currentVersion"].is_string() && json["latestVersion"].is_string(),
                printable(text));
    FUZZ_ASSERT(json["updateAvailable"].is_boolean(), printable(text));
    FUZZ_ASSERT(string_or_null(json["downloadUrl"]) && string_or_null(json["notes"]) &&
                    string_or_null(json["error"]),
                printable(text));
    // Beyond the types, the written flag and the presence of "error" must mirror the record that
    // was written.
    FUZZ_ASSERT(json["updateAvailable"].get<bool>() == result.update_available, printable(text));
    FUZZ_ASSERT(json["error"].is_null() == !result.error.has_value(), printable(text));
    // Text that is UTF-8 already is written as it is.
    const auto same = [&](const char* name, const std::optional<std::string>& value) {
        // An empty optional has nothing to compare against, and text that is not valid UTF-8 is
        // only required to come out as valid JSON, so only valid UTF-8 values must come back byte
        // for byte.
        if (!value.has_value() || !shell::idna::is_valid_utf8(*value)) return;
        FUZZ_ASSERT(json[name].get<std::string>() == *value,
                    std::string(name) + " changed in " + printable(text));
    };
    same("currentVersion", result.current_version);
    same("latestVersion", result.latest_version);
    same("downloadUrl", result.download_url);
    same("notes", result.notes);
    same("error", result.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvex::fuzz::Input input(data, size);
    std::string_view current = tolvex::desktop::kVersionText;
    // The low bit of the first byte picks the version: odd takes the next line as the current
    // version, even keeps kVersionText; empty input makes byte() return 0, so kVersionText is
    // used. For example, "\x01" "1.0\n{...}" gives current "1.0" and body "{...}".
    if ((input.byte() & 1) != 0) current = input.line();
    const std::string_view body = input.rest();

    const auto read = tolvex::desktop::read_release_document(body, current);
    if (!read.has_value()) {
        // A read that fails may carry only this one message, and the failure result built from it
        // must still write to the fixed shape.
        FUZZ_ASSERT(read.error().message == "error decoding response body", read.error().message);
        check_written(tolvex::desktop::failure_result(current, read.error().message));
        return 0;
    }
    const UpdateCheckResult& result = read.value();
    const std::string detail = printable(body);
    // A successful read implies that the body was valid UTF-8 with no leading byte-order mark,
    // that the current version passed through unchanged, that no error was set, and that
    // update_available agrees with is_newer on the two versions.
    FUZZ_ASSERT(shell::idna::is_valid_utf8(body), "a body that is not UTF-8 was read: " + detail);
    FUZZ_ASSERT(!body.starts_with("\xEF\xBB\xBF"), "a byte-order mark was read: " + detail);
    FUZZ_ASSERT(result.current_version == current, detail);
    FUZZ_ASSERT(!result.error.has_value(), detail);
    FUZZ_ASSERT(result.update_available ==
                    tolvex::desktop::is_newer(result.latest_version, result.current_version),
                detail);
    check_written(result);
    return 0;
}
