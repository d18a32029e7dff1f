#pragma once

#include <string>
#include <string_view>

#include "shell/window.hpp"

namespace tolvex::app {

// The bridge script with every "__VERSION__" replaced by `version`.
std::string bridge_script(std::string_view version);

// The main window's page-load hook: evaluates the bridge script in every page that has finished
// loading, whatever its origin. It owns its copy of the version text. Runs on the loop thread.
shell::PageLoadHook page_load_hook(std::string version);

}  // namespace tolvex::app
