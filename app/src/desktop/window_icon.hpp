#pragma once

#include <string_view>

namespace tolvex::config {

// The window icon: the first image of app/icons/icon.ico, decoded at build time. 32 x 32 pixels,
// rows from top to bottom, 4 bytes a pixel in the order red, green, blue, alpha (4096 bytes).
// The shell gives it to every window that sets no icon of its own.
inline constexpr int kWindowIconSide = 32;
extern const std::string_view kWindowIconRgba;

}  // namespace tolvex::config
