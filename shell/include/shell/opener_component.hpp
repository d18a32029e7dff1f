#pragma once

#include <memory>

#include "shell/builder.hpp"

namespace shell::opener {

// The URL-opener component with its defaults: the page-side operations `opener.openUrl`,
// `opener.openPath` and `opener.revealItemInDir`, and the page script that hands links with
// target "_blank", or clicked with Ctrl or Shift, to `opener.openUrl`.
std::shared_ptr<Component> component();

}  // namespace shell::opener
