#pragma once

#include <windows.h>

namespace shell::win32 {

inline constexpr UINT kDefaultDpi = 96;

// Makes the process per-monitor DPI aware (version 2 where the system has it), so that sizes are
// physical pixels and windows are told when they move to a monitor of another scale. Must run
// before the first window is made. The functions are looked up at run time: older systems lack
// some of them, and each falls back to the next older form.
void make_process_dpi_aware();

UINT dpi_of_window(HWND window);
UINT dpi_of_monitor(HMONITOR monitor);

// `logical` pixels at `dpi`.
int scale_to_dpi(int logical, UINT dpi);

// The outer size of a window of `style` whose client area is `width` x `height` at `dpi`.
SIZE frame_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace shell::win32
