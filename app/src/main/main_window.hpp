#pragma once

#include <string>

#include "shell/app.hpp"

namespace tolvex::app {

// Builds the main window `main` on the production origin with its settings, user agent and
// hooks, and waits for the loop thread's answer. A refusal writes one diagnostic line and the
// application goes on without a window. Runs on the main-window worker.
void create_main_window(shell::App app, std::string version);

}  // namespace tolvex::app
