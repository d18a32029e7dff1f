#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tolvex::desktop {

// The answer of every update check, a success or a failure alike.
struct UpdateCheckResult {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::optional<std::string> download_url;
    std::optional<std::string> notes;
    std::optional<std::string> error;

    bool operator==(const UpdateCheckResult&) const = default;
};

// The result after a failure: both versions the current one, nothing available, `error` set.
UpdateCheckResult failure_result(std::string_view current_version, std::string error);

// Reads a release document (the whole response body) into a result. Fails with
// "error decoding response body" when the body is not exactly one JSON value (optionally
// surrounded by JSON white space), starts with a byte-order mark, nests deeper than 128 levels
// or is not valid UTF-8.
shell::Result<UpdateCheckResult> read_release_document(std::string_view body,
                                                       std::string_view current_version);

// Compact JSON with the six members in their fixed order.
std::string to_json(const UpdateCheckResult& result);

}  // namespace tolvex::desktop
