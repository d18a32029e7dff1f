#pragma once

#include <string_view>

namespace tolvex::desktop {

// The native form of the external-link rule: true for "mailto:"/"tel:" addresses and for absolute
// URLs with a "/downloads/" path, an .exe/.msi path, a "disposition=attachment" query or an app
// store host. A text that does not parse as an absolute URL is not external.
bool opens_externally(std::string_view address);

}  // namespace tolvex::desktop
