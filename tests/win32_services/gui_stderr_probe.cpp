// A program of the GUI subsystem, like tolvex.exe, that writes one diagnostic line the way the
// program does: the line must reach a redirected standard error stream unchanged.
#include <cstdio>
#include <cstring>

#include "shell/gui_process.hpp"

extern "C" int wmain(int, wchar_t**) {
    shell::connect_standard_error();
    // UTF-8 and a bare line feed, which a text-mode stream would turn into CR LF.
    const char line[] = "[tolvex] l\xc3\xadnea de prueba\n";
    std::fwrite(line, 1, std::strlen(line), stderr);
    std::fflush(stderr);
    return 0;
}
