#pragma once

#include "shell/context.hpp"

namespace tolvex::app {

// The configuration context: the compiled-in configuration and package information, the grants,
// the start page, the window icon and, in test builds, the test root.
shell::Context build_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Failing to
// start that thread is fatal.
shell::Context build_context_on_large_stack();

}  // namespace tolvex::app
