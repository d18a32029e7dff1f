/*
 * Builds the process-wide table of libcurl functions. On Windows it points at the statically
 * linked functions; elsewhere it opens the shared library by soname and looks up each entry point.
 * curl_api loads and initialises the library under a once_flag, so a failed load or init is final
 * and every later call returns nullptr without retrying.
 */
#include "desktop/curl_api.hpp"

#include <mutex>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "shell/diagnostic.hpp"

namespace tolvex::desktop {

namespace {

#ifdef _WIN32

bool load(CurlApi& api) {
    api = CurlApi{&curl_global_init,  &curl_easy_init,    &curl_easy_setopt,  &curl_easy_perform,
                  &curl_easy_getinfo, &curl_easy_cleanup, &curl_slist_append, &curl_slist_free_all};
    return true;
}

#else

// Stores the found symbol in the typed slot; a missing one is reported with both the soname and
// the symbol name.
template <typename Function>
bool resolve(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        shell::diagnostic(std::string(TOLVEX_CURL_SONAME) + ": missing " + name);
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

bool load(CurlApi& api) {
    // RTLD_LOCAL keeps libcurl's TLS library out of the global namespace the engine resolves in.
    void* library = dlopen(TOLVEX_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        // dlerror can return null; the soname then serves as the message.
        shell::diagnostic(why != nullptr ? why : TOLVEX_CURL_SONAME);
        return false;
    }
    // The && chain stops at the first missing symbol, so only one diagnostic line is written.
    return resolve(library, "curl_global_init", api.global_init) &&
           resolve(library, "curl_easy_init", api.easy_init) &&
           resolve(library, "curl_easy_setopt", api.easy_setopt) &&
           resolve(library, "curl_easy_perform", api.easy_perform) &&
           resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
           resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
           resolve(library, "curl_slist_append", api.slist_append) &&
           resolve(library, "curl_slist_free_all", api.slist_free_all);
}

#endif

}  // namespace

const CurlApi* curl_api() {
    static CurlApi api{};
    // Set only after global_init succeeds; call_once never reruns the lambda, so a failure stays
    // for the process.
    static bool ready = false;
    static std::once_flag once;
    // curl_global_init must run once before the first handle and must not race with itself.
    std::call_once(once, [] {
        if (!load(api)) return;
        const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            shell::diagnostic("libcurl initialisation failed (" +
                              std::to_string(static_cast<int>(code)) + ")");
            return;
        }
        ready = true;
    });
    return ready ? &api : nullptr;
}

}  // namespace tolvex::desktop
