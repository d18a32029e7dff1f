#include "desktop/open_external.hpp"

#include "shell/opener.hpp"

namespace tolvex::desktop {

shell::Result<void> open_external(const shell::App& app, std::string_view target) {
    return shell::opener::open(app, target);
}

}  // namespace tolvex::desktop
