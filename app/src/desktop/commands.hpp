#pragma once

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace tolvex::desktop {

// The application's page-command handler: answers `desktop_get_info`, `desktop_open_url` and
// `desktop_check_updates`. Returns false, leaving `call` untouched, for any other name; the shell
// then answers with its command-not-found error. Runs on the thread that delivers page calls;
// the update check is handed to the app's async runtime, so this never blocks on the network.
bool dispatch(const shell::App& app, shell::Invoke& call);

// The desktop descriptor, {"platform":"windows","version":"1.0.1"}, in that member order.
nlohmann::ordered_json desktop_descriptor();

}  // namespace tolvex::desktop
