// The smallest GUI program that carries app/windows/tolvex.rc, so that the resources can be read
// back from a real PE before tolvex.exe links them. Run on Windows, it exits 0 when the loader
// finds its icon group and version resource.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    (void)previous;
    (void)command_line;
    (void)show;
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
    HRSRC version = FindResourceW(instance, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    return icon != NULL && version != NULL ? 0 : 1;
}
