#pragma once

#include <memory>
#include <vector>

#include "shell/builder.hpp"

namespace shell::win32 {

class Backend;

// The shell's core components on this backend, in registration order: app, event, path,
// resources, image, window, webview. They borrow `backend`, which outlives them. Loop thread.
std::vector<std::shared_ptr<Component>> core_components(Backend& backend);

// Window and web-view reads, on the loop thread. `label` (optional) names the window or web
// view; the calling one by default.
std::shared_ptr<Component> window_component(Backend& backend);
std::shared_ptr<Component> webview_component(Backend& backend);

}  // namespace shell::win32
