#pragma once

namespace tolvex::app {

// The program's start-up: assembles the application on the shell, builds the configuration
// context and hands the calling thread, which must be the main thread, to the shell's run loop.
// Never returns: the process ends when the last window closes, or with a fatal report when the
// application cannot be built. Takes no arguments: the program reads no command line.
[[noreturn]] void run_application();

}  // namespace tolvex::app
