#pragma once

#include <curl/curl.h>

namespace tolvex::desktop {

// The libcurl entry points the update check uses. On Linux the library is opened on the first
// check rather than linked: it and its TLS stack would otherwise be mapped and relocated at every
// start-up for a feature most sessions never touch. Windows links it statically.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The loaded and initialised library, or nullptr when it cannot be opened or initialised (a
// diagnostic line says why). Loads once, from any thread; the library stays for the process.
const CurlApi* curl_api();

}  // namespace tolvex::desktop
