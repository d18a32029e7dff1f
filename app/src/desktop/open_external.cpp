/*
 * Passes the target and its completion callback unchanged to the shell's system opener.
 */
#include "desktop/open_external.hpp"

#include <utility>

namespace tolvex::desktop {

void open_external(const shell::App& app, std::string_view target, shell::opener::OpenDone done) {
    shell::opener::open(app, target, std::move(done));
}

}  // namespace tolvex::desktop
