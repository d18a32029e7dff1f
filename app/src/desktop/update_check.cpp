#include "desktop/update_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/config.hpp"
#include "desktop/curl_api.hpp"
#include "desktop/version.hpp"
#include "shell/url.hpp"

namespace tolvex::desktop {

namespace {

constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kSendError = "error sending request";
constexpr std::string_view kRedirectError = "error following redirect";
constexpr std::string_view kDecodeError = "error decoding response body";
constexpr std::string_view kStatusPrefix = "Respuesta HTTP ";
constexpr int kMaxRedirects = 10;
// The release document is a few hundred bytes; a body beyond this is not one, and reading it on
// would only let the server decide how much memory a check takes.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} * 1024 * 1024;
// The heads of one request (interim responses and trailers included) may not exceed this: libcurl
// keeps every header it receives, and the one a system provides may set no bound of its own.
constexpr std::size_t kMaxHeadBytes = std::size_t{300} * 1024;
// A transfer limit far above any sensible setting; keeps the value inside a 32-bit long.
constexpr long kMaxTimeoutMs = 24L * 60 * 60 * 1000;

// The library, once curl_api() has loaded it; every handle below exists only after that.
const CurlApi& curl() { return *curl_api(); }

struct CurlDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct ReasonPhrase {
    long code;
    std::string_view phrase;
};

// The status text names our own phrase for the code, never the one the server sent.
constexpr ReasonPhrase kReasonPhrases[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(long code) {
    for (const auto& entry : kReasonPhrases) {
        if (entry.code == code) return entry.phrase;
    }
    return "<unknown status code>";
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The check speaks https only: a plain-http address, be it the start or a redirect's target, would
// let anyone on the path answer for the release service.
bool is_https(const shell::Url& url) { return url.scheme() == "https"; }

std::string for_url(std::string_view text, const shell::Url& url) {
    std::string message(text);
    message.append(" for url (").append(url.href()).append(")");
    return message;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

// The proxy variables as they stood when the check started; an empty variable counts as unset.
struct ProxyEnvironment {
    std::string https;
    std::string all;
    std::string no_proxy;

    static std::string first_set(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // Nothing in this program writes the environment, so reading it here is safe.
            const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
            if (value != nullptr && *value != '\0') return value;
        }
        return {};
    }

    static ProxyEnvironment read() {
        ProxyEnvironment env;
        // Lower case first: the upper-case forms are the older convention.
        env.https = first_set({"https_proxy", "HTTPS_PROXY"});
        env.all = first_set({"all_proxy", "ALL_PROXY"});
        env.no_proxy = first_set({"no_proxy", "NO_PROXY"});
        return env;
    }

    // The proxy for an https request, "" for a direct connection (the check makes no other
    // kind, so the plain-http variables never apply). Host exceptions in `no_proxy` are matched
    // by libcurl.
    const std::string& proxy() const { return https.empty() ? all : https; }
};

// What libcurl's callbacks collect during one request. Touched only on the checking thread,
// from inside curl_easy_perform.
struct Exchange {
    CURL* handle = nullptr;
    bool at_status_line = true;
    bool head_done = false;        // the head of a final (non-1xx) response has been read
    bool getinfo_failed = false;   // the status could not be read; the request counts as failed
    bool callback_failed = false;  // a callback threw (out of memory) and stopped the transfer
    bool too_large = false;        // the body is, or is announced as, longer than kMaxBodyBytes
    std::size_t head_bytes = 0;    // header lines received in this request
    long status = 0;
    std::optional<std::string> location;  // first `location` field of the final response
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Any return value but the length given makes libcurl abort the transfer.
constexpr std::size_t kAbort = CURL_WRITEFUNC_ERROR;

// Used to stop at the head of a final response that is not a success, so its body is never
// read, and at the head of one that announces a body above the cap.
std::size_t on_header_line(Exchange& exchange, std::string_view line) {
    if (line.size() > kMaxHeadBytes - exchange.head_bytes) return kAbort;
    exchange.head_bytes += line.size();
    if (exchange.head_done) return line.size();  // trailers after a chunked body
    if (exchange.at_status_line) {
        exchange.at_status_line = false;
        exchange.location.reset();
        return line.size();
    }
    if (trim(line).empty()) {
        long status = 0;
        if (curl().easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            exchange.getinfo_failed = true;
            return kAbort;
        }
        if (status < 200) {
            // An interim response (100 Continue, 103 Early Hints); the final one follows.
            exchange.at_status_line = true;
            return line.size();
        }
        exchange.status = status;
        exchange.head_done = true;
        if (!is_success(status)) return kAbort;
        curl_off_t announced = -1;  // -1: no length given (chunked, or ends at hang-up)
        if (curl().easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > static_cast<curl_off_t>(kMaxBodyBytes)) {
            exchange.too_large = true;
            return kAbort;
        }
        return line.size();
    }
    // Only the first `location` is kept.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && !exchange.location.has_value() &&
        equals_ignoring_case(line.substr(0, colon), "location")) {
        exchange.location = std::string(trim(line.substr(colon + 1)));
    }
    return line.size();
}

std::size_t on_body_data(Exchange& exchange, std::string_view data) {
    if (!exchange.head_done || !is_success(exchange.status)) return kAbort;
    if (data.size() > kMaxBodyBytes - exchange.body.size()) {
        exchange.too_large = true;
        return kAbort;
    }
    exchange.body.append(data);
    return data.size();
}

// libcurl is C: no exception may unwind through it. One that a callback raises (an allocation
// failure, in practice) stops the transfer instead and is recorded for check_for_updates.
template <std::size_t (*Callback)(Exchange&, std::string_view)>
std::size_t guarded(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& exchange = *static_cast<Exchange*>(user);
    try {
        return Callback(exchange, std::string_view(data, size * count));
    } catch (...) {
        exchange.callback_failed = true;
        return kAbort;
    }
}

// The HTTP client of one check: one easy handle used for the request and the redirects it
// follows, never shared and never reused by another check, so no connection, DNS entry or TLS
// session carries over. Not thread-safe; lives on the checking thread.
class ReleaseClient {
 public:
    static std::optional<ReleaseClient> create(const std::string& roots) {
        if (curl_api() == nullptr) return std::nullopt;
        ReleaseClient client;
        client.m_handle.reset(curl().easy_init());
        if (!client.m_handle) return std::nullopt;
        curl_slist* headers = curl().slist_append(nullptr, "accept: */*");
        client.m_headers.reset(headers);
        if (!client.m_headers) return std::nullopt;
        if (client.configure(roots) != CURLE_OK) return std::nullopt;
        return client;
    }

    // One request to `url` with `timeout_ms` left of the overall limit. The callbacks fill
    // `exchange`; the returned code is libcurl's (a write error when a callback stopped it).
    CURLcode request(const shell::Url& url, long timeout_ms, const std::string& proxy,
                     const std::string& no_proxy, Exchange& exchange) {
        CURL* handle = m_handle.get();
        exchange.handle = handle;
        CURLcode code = CURLE_OK;
        const auto step = [&code](CURLcode result) {
            if (code == CURLE_OK) code = result;
        };
        step(curl().easy_setopt(handle, CURLOPT_URL, url.href().c_str()));
        step(curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms));
        // Set even when empty: "" stops libcurl from consulting the environment on its own.
        step(curl().easy_setopt(handle, CURLOPT_PROXY, proxy.c_str()));
        step(curl().easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str()));
        step(curl().easy_setopt(handle, CURLOPT_HEADERDATA, &exchange));
        step(curl().easy_setopt(handle, CURLOPT_WRITEDATA, &exchange));
        if (code != CURLE_OK) return code;
        return curl().easy_perform(handle);
    }

 private:
    ReleaseClient() = default;

    CURLcode configure(const std::string& roots) {
        CURL* handle = m_handle.get();
        CURLcode code = CURLE_OK;
        const auto step = [&code](CURLcode result) {
            if (code == CURLE_OK) code = result;
        };
        // Runtime threads: no signals for name-resolution timeouts.
        step(curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
        // https only, whatever address reaches libcurl; a redirect it followed on its own would be
        // held to the same.
        step(curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
        step(curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
        // Redirects are followed by check_for_updates, which accepts fewer statuses than
        // libcurl would.
        step(curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
        step(curl().easy_setopt(handle, CURLOPT_HTTP_VERSION,
                                static_cast<long>(CURL_HTTP_VERSION_1_1)));
        step(curl().easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 0L));
        step(curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L));
        step(curl().easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers.get()));
        // No user agent, no cookies, no compressed responses: libcurl's defaults, stated.
        step(curl().easy_setopt(handle, CURLOPT_USERAGENT, static_cast<const char*>(nullptr)));
        step(
            curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr)));
        step(curl().easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L));
        // Nor decoded: a compressed body arrives as the bytes sent, so the size cap bounds what
        // a check holds however well the body would have decompressed.
        step(curl().easy_setopt(handle, CURLOPT_TRANSFER_ENCODING, 0L));
        // The proxy's CONNECT answer is not the server's head.
        step(curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        step(curl().easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
        step(curl().easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L));

        // Only the given roots are trusted, for the server and for an https proxy alike: the
        // compiled-in bundle path and directory are cleared so the system store is never read.
        curl_blob blob{};
        blob.data = const_cast<char*>(roots.data());  // copied by libcurl, never written
        blob.len = roots.size();
        blob.flags = CURL_BLOB_COPY;
        step(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
        step(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
        step(curl().easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr)));
#ifndef _WIN32
        // Schannel has no CA directory (libcurl refuses the option there), nor one to clear.
        step(curl().easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
#endif
        step(curl().easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob));
        step(curl().easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
        step(curl().easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
        step(curl().easy_setopt(handle, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr)));
#ifndef _WIN32
        step(curl().easy_setopt(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr)));
#endif
        step(curl().easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob));
#ifdef _WIN32
        // Schannel asks for revocation data by default and fails the handshake whenever none can
        // be had: a root without distribution points, a network that blocks the CRL or OCSP
        // host. Best effort keeps refusing a certificate known to be revoked and lets the
        // unreachable check pass, as the Linux build (which checks no revocation) would.
        step(curl().easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                                static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
        step(curl().easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS,
                                static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
#endif

        step(curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &guarded<&on_header_line>));
        step(curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &guarded<&on_body_data>));
        return code;
    }

    CurlHandle m_handle;
    CurlList m_headers;
};

}  // namespace

UpdateCheckSettings default_update_settings() {
    UpdateCheckSettings settings;
    settings.release_url = std::string(config::release_url());
    // A test build's root is part of the embedded set already.
    settings.root_certificates = std::string(config::builtin_roots());
    settings.current_version = std::string(kVersionText);
    return settings;
}

namespace {

// How far a check got, so that a failure that unwinds (an allocation failure) is reported as the
// failure of that step.
struct Progress {
    enum class Step { Building, Requesting, Reading } step = Step::Building;
    std::string url;  // the address being requested, in normalised form
};

UpdateCheckResult exchange_with_release_service(const UpdateCheckSettings& settings,
                                                Progress& progress) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + settings.time_limit;
    const std::string& current = settings.current_version;

    auto start = shell::Url::parse(settings.release_url);
    if (!start.has_value() || !is_https(start.value())) {
        return failure_result(current, std::string(kBuilderError));
    }
    auto client = ReleaseClient::create(settings.root_certificates);
    if (!client.has_value()) return failure_result(current, std::string(kBuilderError));
    const ProxyEnvironment proxies = ProxyEnvironment::read();

    shell::Url url = std::move(start).value();
    for (int followed = 0;;) {
        progress.step = Progress::Step::Requesting;
        progress.url = url.href();
        // One limit for the whole exchange: each request gets what is left of it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return failure_result(current, for_url(kSendError, url));
        const long timeout_ms =
            static_cast<long>(std::min<std::int64_t>(left.count(), kMaxTimeoutMs));

        Exchange exchange;
        const CURLcode code =
            client->request(url, timeout_ms, proxies.proxy(), proxies.no_proxy, exchange);
        if (!exchange.head_done || exchange.getinfo_failed) {
            return failure_result(current, for_url(kSendError, url));
        }
        if (is_success(exchange.status)) {
            // The head came; a failure now (the limit, the size cap, a callback that ran out of
            // memory) is one of reading the body.
            progress.step = Progress::Step::Reading;
            if (code != CURLE_OK || exchange.too_large || exchange.callback_failed) {
                return failure_result(current, std::string(kDecodeError));
            }
            auto document = read_release_document(exchange.body, current);
            if (!document.has_value()) return failure_result(current, document.error().message);
            return std::move(document).value();
        }
        // The transfer was stopped at this head on purpose; `code` only says so. A target that
        // is not https is no usable address: the redirect is answered as its status.
        if (is_redirect(exchange.status) && exchange.location.has_value()) {
            auto target = shell::Url::parse(*exchange.location, &url);
            if (target.has_value() && is_https(target.value())) {
                if (followed == kMaxRedirects) {
                    return failure_result(current, for_url(kRedirectError, url));
                }
                ++followed;
                url = std::move(target).value();
                continue;
            }
        }
        std::string text(kStatusPrefix);
        text.append(std::to_string(exchange.status)).append(" ");
        text.append(reason_phrase(exchange.status));
        return failure_result(current, std::move(text));
    }
}

}  // namespace

UpdateCheckResult check_for_updates(const UpdateCheckSettings& settings) {
    Progress progress;
    try {
        return exchange_with_release_service(settings, progress);
    } catch (...) {
        // Out of memory somewhere along the way (a document that parses into far more than its
        // size, most likely): the check fails like the step it was at.
    }
    const std::string& current = settings.current_version;
    switch (progress.step) {
        case Progress::Step::Building:
            return failure_result(current, std::string(kBuilderError));
        case Progress::Step::Requesting: {
            std::string text(kSendError);
            text.append(" for url (").append(progress.url).append(")");
            return failure_result(current, std::move(text));
        }
        case Progress::Step::Reading:
            break;
    }
    return failure_result(current, std::string(kDecodeError));
}

void run_update_check(shell::Responder responder, const UpdateCheckSettings& settings) {
    std::move(responder).resolve_json(to_json(check_for_updates(settings)));
}

void run_update_check(shell::Responder responder) {
    run_update_check(std::move(responder), default_update_settings());
}

}  // namespace tolvex::desktop
