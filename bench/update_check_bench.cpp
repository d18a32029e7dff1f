// Latency and concurrency of check_for_updates against a local release service (started by
// bench/update_check.py). Reports figures and their targets; it does not fail on a target.
//
//   bench_update_check --url URL --delayed-url URL --ca FILE [--runs N] [--concurrent N] [--json]
//
// --url answers at once; --delayed-url waits about a second before its head.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/update_check.hpp"
#include "shell/invoke.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tolvex::desktop::check_for_updates;
using tolvex::desktop::run_update_check;
using tolvex::desktop::UpdateCheckSettings;

// The latency target caps the ratio of the check's median to the bare GET's median, and it is met
// when the ratio is at most this value. For example, medians of 23 ms and 20 ms give 1.15, which
// still counts as met. It only sets latency_met and never the exit status.
constexpr double kLatencyTarget = 1.15;
// The concurrency target caps the wall time of all concurrent delayed checks divided by one
// delayed check's median. For example, 1400 ms together against 1000 ms alone gives 1.4, which is
// met.
constexpr double kConcurrencyTarget = 1.5;

// The defaults apply when a flag is absent; parse_options rejects runs or concurrent below 1, so
// every median below gets at least one sample.
struct Options {
    std::string url;
    std::string delayed_url;
    std::string ca_file;
    int runs = 60;
    int concurrent = 50;
    bool json = false;
};

// The deleter lets CurlHandle run curl_easy_cleanup on every return from bare_get, including the
// early and failing ones.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Uses the steady clock, so wall-clock adjustments during a run cannot skew the milliseconds.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value so sorting leaves the caller's samples alone. An even count averages
// the two middle values: {3,1,4,2} sorts to {1,2,3,4} and gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// libcurl write callback: it appends size*count bytes to the std::string passed as WRITEDATA and
// reports them all consumed. Returning less would make libcurl end the transfer with a write
// error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The floor: one GET of the same address with a fresh handle and the same single root, with
// nothing of the check around it. True when it got a 200 answer.
bool bare_get(const std::string& url, const std::string& roots) {
    CurlHandle handle(curl_easy_init());
    if (!handle) return false;
    std::string body;
    // CURL_BLOB_COPY makes libcurl copy the certificate bytes during setopt, so the blob and the
    // roots text need not outlive that call.
    curl_blob blob{};
    blob.data = const_cast<char*>(roots.data());
    blob.len = roots.size();
    blob.flags = CURL_BLOB_COPY;
    CURL* h = handle.get();
    // The && chain stops at the first failing setopt and skips the perform. NOSIGNAL keeps libcurl
    // off signals, which matters when many threads run bare_get at once. The empty proxy string
    // turns off any proxy taken from the environment.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
                  CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
              curl_easy_perform(h) == CURLE_OK;
    // The status is read only after a successful perform; any status other than 200, redirects
    // included, counts as a failure.
    long status = 0;
    ok = ok && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    return ok && status == 200;
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the next argument by advancing i, so the loop skips it. A flag given last gets
        // an empty string, so a missing address fails the emptiness test and a missing count
        // becomes atoi("") = 0.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) return {};
            return argv[++i];
        };
        if (arg == "--url") {
            options.url = value();
        } else if (arg == "--delayed-url") {
            options.delayed_url = value();
        } else if (arg == "--ca") {
            options.ca_file = value();
        } else if (arg == "--runs") {
            // atoi yields 0 for text that is not a number, so "--runs x" is rejected by the >= 1
            // check rather than silently ignored.
            options.runs = std::atoi(value().c_str());
        } else if (arg == "--concurrent") {
            options.concurrent = std::atoi(value().c_str());
        } else if (arg == "--json") {
            options.json = true;
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return false;
        }
    }
    // All three addresses and the CA file are required; a bad count or address gives false, and
    // main prints usage.
    return !options.url.empty() && !options.delayed_url.empty() && !options.ca_file.empty() &&
           options.runs >= 1 && options.concurrent >= 1;
}

}  // namespace

// Exits with 2 on usage or setup errors and 1 if any request failed, otherwise 0; missed targets
// never change the exit status.
int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::cerr << "usage: bench_update_check --url URL --delayed-url URL --ca FILE"
                     " [--runs N] [--concurrent N] [--json]\n";
        return 2;
    }
    std::ifstream ca(options.ca_file);
    std::stringstream roots;
    roots << ca.rdbuf();
    // !ca catches a file that could not be opened; the emptiness test catches an empty file.
    if (!ca || roots.str().empty()) {
        std::cerr << "cannot read " << options.ca_file << "\n";
        return 2;
    }

    // Global init runs once, before any handle is made or any thread starts, as libcurl requires
    // for use across threads.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cerr << "curl_global_init failed\n";
        return 2;
    }
    UpdateCheckSettings settings;
    settings.release_url = options.url;
    settings.root_certificates = roots.str();
    settings.current_version = "1.0.1";
    // The copy shares the roots and the version and differs only in the address, so the two
    // measurements compare the server delay alone.
    UpdateCheckSettings delayed = settings;
    delayed.release_url = options.delayed_url;

    // Both the sequential checks and the concurrent threads increment this counter; only the
    // threaded paths take the mutex.
    int failures = 0;
    // The whole task as a page call runs it: check, result written as JSON, answer delivered.
    const auto check = [&failures](const UpdateCheckSettings& s) {
        shell::Outcome outcome;
        run_update_check(shell::Responder("desktop_check_updates",
                                          [&outcome](shell::Outcome o) { outcome = std::move(o); }),
                         s);
        // Even a successful outcome counts as a failure unless its JSON text holds "error":null.
        if (!outcome.success || outcome.json.find("\"error\":null") == std::string::npos) {
            ++failures;
            std::cerr << "check failed: " << outcome.json << "\n";
        }
    };

    // First use pays for library start-up on both sides; keep it out of the figures.
    check(settings);
    // The warm-up GET result counts toward failures but is not timed.
    if (!bare_get(options.url, settings.root_certificates)) ++failures;

    std::vector<double> checks;
    std::vector<double> gets;
    for (int i = 0; i < options.runs; ++i) {
        // Alternating order so that neither side always runs on a warmer machine.
        for (int side = 0; side < 2; ++side) {
            // On even i the check runs first, on odd i the bare GET does: i=0 gives check then
            // GET, i=1 gives GET then check.
            const bool check_side = (side == 0) == (i % 2 == 0);
            const auto start = Clock::now();
            if (check_side) {
                check(settings);
                checks.push_back(ms_since(start));
            } else {
                // Each bare_get builds a fresh handle, so connection and TLS setup fall inside
                // every timed sample.
                if (!bare_get(options.url, settings.root_certificates)) ++failures;
                gets.push_back(ms_since(start));
            }
        }
    }
    const double check_ms = median(checks);
    const double get_ms = median(gets);

    std::vector<double> singles;
    // Three timed delayed checks; the median of three is simply the middle value.
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        check(delayed);
        singles.push_back(ms_since(start));
    }
    const double single_ms = median(singles);

    // All requests start together, each on its own thread as the runtime would give it; the
    // bare GETs show what this machine and server allow at all.
    const auto run_together = [&options](const auto& one) {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(options.concurrent));
        const auto start = Clock::now();
        // Each thread gets a copy of the lambda, but its captures are references, so every thread
        // shares the same settings, mutex and counter.
        for (int i = 0; i < options.concurrent; ++i) threads.emplace_back(one);
        for (auto& thread : threads) thread.join();
        return ms_since(start);
    };
    std::mutex mutex;
    // Calls check_for_updates directly, without the responder and JSON step, and reads the error
    // from the result.
    const double concurrent_ms = run_together([&delayed, &mutex, &failures] {
        const auto result = check_for_updates(delayed);
        if (result.error.has_value()) {
            std::lock_guard lock(mutex);
            ++failures;
            std::cerr << "check failed: " << *result.error << "\n";
        }
    });
    std::vector<double> bare_singles;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        // Uses the delayed URL so the bare concurrency ratio has the same kind of denominator as
        // the check's ratio.
        if (!bare_get(options.delayed_url, settings.root_certificates)) ++failures;
        bare_singles.push_back(ms_since(start));
    }
    const double bare_single_ms = median(bare_singles);
    const double bare_concurrent_ms = run_together([&options, &settings, &mutex, &failures] {
        if (!bare_get(options.delayed_url, settings.root_certificates)) {
            std::lock_guard lock(mutex);
            ++failures;
        }
    });

    const double latency_ratio = check_ms / get_ms;
    const double concurrency_ratio = concurrent_ms / single_ms;
    // ordered_json keeps insertion order, so both output forms list the figures in the order they
    // are set here.
    nlohmann::ordered_json figures;
    figures["runs"] = options.runs;
    figures["check_median_ms"] = check_ms;
    figures["bare_get_median_ms"] = get_ms;
    figures["latency_ratio"] = latency_ratio;
    figures["latency_target"] = kLatencyTarget;
    figures["latency_met"] = latency_ratio <= kLatencyTarget;
    figures["concurrent_checks"] = options.concurrent;
    figures["single_delayed_ms"] = single_ms;
    figures["concurrent_wall_ms"] = concurrent_ms;
    figures["concurrency_ratio"] = concurrency_ratio;
    figures["concurrency_target"] = kConcurrencyTarget;
    figures["concurrency_met"] = concurrency_ratio <= kConcurrencyTarget;
    figures["bare_single_delayed_ms"] = bare_single_ms;
    figures["bare_concurrent_wall_ms"] = bare_concurrent_ms;
    figures["bare_concurrency_ratio"] = bare_concurrent_ms / bare_single_ms;
    figures["failures"] = failures;

    if (options.json) {
        std::cout << figures.dump() << "\n";
    } else {
        for (const auto& [name, value] : figures.items()) {
            // dump() writes each value as JSON text, so booleans read true or false and numbers
            // keep their full precision.
            std::cout << name << ": " << value.dump() << "\n";
        }
    }
    return failures == 0 ? 0 : 1;
}
