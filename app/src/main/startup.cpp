#include "main/startup.hpp"

#include <cstdio>
#include <string>
#include <thread>

#include "desktop/commands.hpp"
#include "desktop/config.hpp"
#include "desktop/version.hpp"
#include "main/context.hpp"
#include "main/main_window.hpp"
#include "shell/builder.hpp"
#include "shell/check.hpp"
#include "shell/diagnostic.hpp"
#include "shell/opener_component.hpp"

namespace tolvex::app {

namespace {

// Runs once on the loop thread; the window is made on a worker so the loop is never held up.
shell::Result<void> set_up(shell::App& app) {
    // A failure to start the thread throws, and the runtime's report ends the process.
    std::thread(tolvex::app::create_main_window, app, std::string(tolvex::desktop::kVersionText))
        .detach();
    return shell::ok();
}

}  // namespace

void run_application() {
    shell::Builder builder;
    builder.component(shell::opener::component())
        .command_handler(tolvex::desktop::dispatch)
        .setup(set_up);

    shell::Context context = tolvex::app::build_context_on_large_stack();
    shell::set_program_name(shell::program_name(context));
    if (tolvex::config::has_test_root()) {
        shell::diagnostic("compilacion de prueba: se confia en una raiz de prueba para https");
    }

    auto ran = std::move(builder).run(std::move(context));
    // run() comes back only when the application could not be built.
    shell::fatal("error al ejecutar la aplicacion Tolvex", ran.error().message);
}

}  // namespace tolvex::app
