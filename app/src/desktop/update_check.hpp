#pragma once

#include <chrono>
#include <string>

#include "desktop/update_result.hpp"
#include "shell/invoke.hpp"

namespace tolvex::desktop {

// What one check needs; the build's values come from default_update_settings(). Tests inject a
// release address on 127.0.0.1 and their own root.
struct UpdateCheckSettings {
    std::string release_url;        // absolute https address of the release service
    std::string root_certificates;  // PEM roots; the only ones trusted
    std::string current_version;
    std::chrono::milliseconds time_limit{12000};
};

// The build's settings: the production origin's release address, the built-in roots (plus the
// build's test root, when set) and the product version.
UpdateCheckSettings default_update_settings();

// One check from start to end: its own client, one GET (following up to 10 redirects), the
// reading of the document. Never fails; failures travel in `error`. Blocks for up to the time
// limit; thread-safe (checks share nothing).
UpdateCheckResult check_for_updates(const UpdateCheckSettings& settings);

// The task behind `desktop_check_updates`: runs check_for_updates with the build's settings and
// answers through `responder`, always with success. Blocking; run it on the async runtime.
void run_update_check(shell::Responder responder);

// The same task with explicit settings (tests run it against a local server).
void run_update_check(shell::Responder responder, const UpdateCheckSettings& settings);

}  // namespace tolvex::desktop
