#pragma once

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace tolvex::app {

// The main window's download hook: mail, phone and external addresses go to the system opener
// and are cancelled; other downloads land in the Downloads folder, each in a file of its own,
// and are opened when they finish if their type opens passively; a failed download writes its
// diagnostic line. Runs on the loop thread.
shell::DownloadHook download_hook(shell::App app);

}  // namespace tolvex::app
