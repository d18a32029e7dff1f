#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace tolvex::desktop {

// Hands `target` (an address or a file path) to the system's default handler, naming no program,
// through the URL-opener component's gate. The open runs after the caller has returned; `done`,
// when given, gets the outcome once: success, or the reason ("<message> (os error N)" from the
// system). Thread-safe; never blocks.
void open_external(const shell::App& app, std::string_view target,
                   shell::opener::OpenDone done = {});

}  // namespace tolvex::desktop
