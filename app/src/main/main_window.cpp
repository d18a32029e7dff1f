/*
 * Creates the application's main window on the production origin with its size limits, user agent
 * and page-load and download hooks. An origin that does not parse is fatal. A window that cannot
 * be built only writes a diagnostic line.
 */
#include "main/main_window.hpp"

#include "desktop/config.hpp"
#include "desktop/user_agent.hpp"
#include "main/download_hook.hpp"
#include "main/page_load.hpp"
#include "shell/check.hpp"
#include "shell/diagnostic.hpp"
#include "shell/url.hpp"
#include "shell/window.hpp"

namespace tolvex::app {

void create_main_window(shell::App app, std::string version) {
    auto url = shell::Url::parse(config::production_origin());
    if (!url.has_value()) shell::fatal("URL de produccion valida", url.error().message);

    shell::WindowBuilder builder(app, "main", url.value());
    builder.title("Tolvex")
        .inner_size(1280, 820)
        .min_inner_size(380, 600)
        .resizable(true)
        .center()
        .user_agent(desktop::desktop_user_agent(version))
        .on_page_load(page_load_hook(version))
        .on_download(download_hook(app));

    auto window = std::move(builder).build();
    // The refusal is reported but not raised, so the application keeps running without a main
    // window.
    if (!window.has_value()) {
        shell::diagnostic("no se pudo crear la ventana principal: " + window.error().message);
    }
    // On success the handle is let go: the window lives on in the shell.
}

}  // namespace tolvex::app
