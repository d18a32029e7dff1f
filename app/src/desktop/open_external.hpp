#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace tolvex::desktop {

// Hands `target` (an address or a file path) to the system's default handler, naming no program.
// Returns the system's message on failure, "<message> (os error N)". Thread-safe; may block.
shell::Result<void> open_external(const shell::App& app, std::string_view target);

}  // namespace tolvex::desktop
