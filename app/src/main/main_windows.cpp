#include "main/startup.hpp"
#include "shell/gui_process.hpp"

// The entry of the Windows program, a GUI-subsystem process started through the wide-character
// entry. The command line is ignored, as on every system.
extern "C" int wmain(int, wchar_t**) {
    // First, so that every diagnostic line reaches a redirected standard error stream.
    shell::connect_standard_error();
    tolvex::app::run_application();
}
