#include "shell/opener.hpp"

namespace shell::opener {

Result<void> open(const App& app, std::string_view target) {
    return app.backend().open_default(target);
}

}  // namespace shell::opener
