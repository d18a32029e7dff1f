#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::opener {

// The URL-opener component's native open: hands `target` (an address or a file path) to the
// system's default handler, naming no program. On failure the error is the system's message,
// followed by " (os error N)" when the system gave a code. Thread-safe; may block.
Result<void> open(const App& app, std::string_view target);

}  // namespace shell::opener
