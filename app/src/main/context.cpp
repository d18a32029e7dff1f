/*
 * Assembles the shell's configuration context from compiled-in tables, embedded assets and build
 * settings. build_context fills every part of it. build_context_on_large_stack runs build_context
 * on a separate pthread with an 8 MiB stack, passes the result back through a ContextJob, and
 * joins the thread before returning it.
 */
#include "main/context.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "desktop/config.hpp"
#include "desktop/window_icon.hpp"
#include "main/embedded.hpp"
#include "shell/check.hpp"

namespace tolvex::app {

namespace {

// 8 MiB, the size that the fatal message in build_context_on_large_stack names.
constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

struct ContextJob {
    std::unique_ptr<shell::Context> context;
};

// Writes only into the job; the caller reads it after pthread_join, and the join orders that write
// before the read.
void* build_on_thread(void* data) {
    static_cast<ContextJob*>(data)->context = std::make_unique<shell::Context>(build_context());
    return nullptr;
}

}  // namespace

shell::Context build_context() {
    shell::Context context;
    context.config = config::app_config();
    context.package = config::package_info();
    context.grants = config::grant_table();
    for (const auto operation : config::operation_catalogue()) {
        context.operations.emplace_back(operation);
    }
    context.assets.add("/index.html", kIndexHtmlBrotli);
    const config::BuildSettings& settings = config::build_settings();
    if (!settings.e2e_page_brotli.empty())
        context.assets.add("/e2e.html", settings.e2e_page_brotli);
    const auto side = config::kWindowIconSide;
    // The icon is used only when its bytes match 32 x 32 x 4 = 4096. Otherwise window_icon is left
    // unset.
    if (config::kWindowIconRgba.size() == static_cast<std::size_t>(side) * side * 4) {
        context.window_icon =
            shell::RgbaImage{side, side,
                             std::vector<std::uint8_t>(config::kWindowIconRgba.begin(),
                                                       config::kWindowIconRgba.end())};
    }
    // Copied even when empty, so a build without a test root carries an empty string here.
    context.extra_roots_pem = std::string(settings.test_root_pem);
    return context;
}

// Any nonzero code from init, setstacksize or create skips the later steps and ends in the fatal
// report. A failed join, or a thread that left no context, stops at the checks.
shell::Context build_context_on_large_stack() {
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc == 0) rc = pthread_attr_setstacksize(&attributes, kContextStack);
    ContextJob job;
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attributes, build_on_thread, &job);
    pthread_attr_destroy(&attributes);
    // glibc gives static text for known codes and a per-thread buffer for others.
    if (rc != 0) {
        shell::fatal("unable to create thread with 8MiB stack",
                     std::strerror(rc));  // NOLINT(concurrency-mt-unsafe)
    }
    rc = pthread_join(thread, nullptr);
    TOLVEX_CHECK(rc == 0, "the context thread could not be joined");
    TOLVEX_CHECK(job.context != nullptr, "the context thread produced no context");
    return std::move(*job.context);
}

}  // namespace tolvex::app
