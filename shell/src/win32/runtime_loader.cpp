/*
 * Starts the web engine's environment in one of two ways: through a loader library shipped beside
 * the executable, or, when none is there, by finding the installed runtime in the registry and
 * calling its client library directly. start_environment picks the route. start_through_loader and
 * start_through_client each load a library, look up one export, cast it to the matching signature
 * and call it with the data folder and the completion handler. The registry search reads a
 * presence value and a location value for each scope, and is_installed_version decides whether a
 * presence value counts. Each failing step becomes an error naming the step and its HRESULT.
 */
#include "runtime_loader.hpp"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace shell::win32 {
namespace {

// The key holding the presence value "pv"; kClientStateKey holds the location value. Both are read
// in the 32-bit view.
constexpr wchar_t kClientsKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";

using LoaderEntry = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using ClientEntry = HRESULT(STDMETHODCALLTYPE*)(
    bool always_true, int runtime_type, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Passed as the runtime_type argument of the client entry.
constexpr int kInstalledRuntime = 0;

// Conversion for error texts: empty in gives empty out, and a failed size query gives "?".
std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "?";
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Formats the HRESULT as eight hex digits; E_FAIL, for example, ends the text with "(HRESULT
// 0x80004005)".
Error step_error(std::string_view step, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return make_error(std::string(step) + " (HRESULT " + code + ")");
}

// An unset thread error still yields a failing code, E_FAIL, so a failed step never carries a
// success code.
HRESULT last_error_hr() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// A REG_SZ (or REG_EXPAND_SZ, expanded) value; nullopt when the key or value is absent or is of
// another type. `view` is 0 or KEY_WOW64_32KEY.
std::optional<std::wstring> read_string(HKEY root, const wchar_t* key_path, const wchar_t* name,
                                        REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, key_path, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Closes the key with RegCloseKey on every return below.
    const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> owner(key,
                                                                                     &RegCloseKey);
    // RRF_RT_REG_SZ takes REG_EXPAND_SZ as well and expands it.
    const DWORD flags = RRF_RT_REG_SZ;
    DWORD bytes = 0;
    // This first call only measures: with no buffer, `bytes` receives the size with the terminator
    // included.
    if (RegGetValueW(key, nullptr, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The value may grow between the two calls; try again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Allocates one character beyond the measured size, then resets `bytes` to the real buffer
        // size in bytes.
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegGetValueW(key, nullptr, name, flags, nullptr, value.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            // On success `bytes` is the amount written, terminator included, and trailing nulls
            // are stripped. For example, "1.2" reports 8 bytes, which is 4 characters, leaving
            // "1.2".
            value.resize(bytes / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0') value.pop_back();
            return value;
        }
        // ERROR_MORE_DATA has updated `bytes` to the new size, so the next attempt allocates
        // enough. Any other error gives up.
        if (status != ERROR_MORE_DATA) return std::nullopt;
    }
    return std::nullopt;
}

std::wstring executable_folder() {
    // Starts at MAX_PATH and doubles while GetModuleFileNameW fills the whole buffer, which is how
    // it signals truncation.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    // Empty when the path has no separator, and start_environment then skips the loader search.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only an existing entry that is not a directory counts.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Loads `path` with its own folder first in the search for its dependencies.
Result<HMODULE> load_library(const std::wstring& path) {
    // LOAD_WITH_ALTERED_SEARCH_PATH with a full path resolves the library's own dependencies from
    // its folder first.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return step_error("loading " + to_utf8(path) + " failed", last_error_hr());
    }
    return module;
}

// The address of export `name`, kept as void* so the cast to its signature stays quiet.
Result<void*> find_entry(HMODULE module, const char* name, const std::wstring& path) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        return step_error(std::string(name) + " not found in " + to_utf8(path), last_error_hr());
    }
    return reinterpret_cast<void*>(address);
}

Result<void> start_through_loader(
    const std::wstring& loader_path, const std::wstring& data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    auto module = load_library(loader_path);
    if (!module.has_value()) return module.error();
    auto entry =
        find_entry(module.value(), "CreateCoreWebView2EnvironmentWithOptions", loader_path);
    if (!entry.has_value()) return entry.error();
    const auto create = reinterpret_cast<LoaderEntry>(entry.value());
    // No browser folder and no options are passed, only the data folder and the handler.
    const HRESULT hr = create(nullptr, data_folder.c_str(), nullptr, handler);
    if (FAILED(hr)) {
        return step_error(
            "CreateCoreWebView2EnvironmentWithOptions of " + to_utf8(loader_path) + " failed", hr);
    }
    return ok();
}

// One place to search: a registry root and the view flag to open it with.
struct Scope {
    HKEY root;
    REGSAM view;
};

// The installer is a 32-bit program: both its machine-wide and its per-user keys are read in the
// 32-bit view it wrote them in.
const Scope kScopes[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                         {HKEY_CURRENT_USER, KEY_WOW64_32KEY}};

// The versioned runtime folder of the first scope whose presence value names an install.
Result<std::wstring> find_runtime_folder() {
    // Records whether any scope had a valid presence value, so the error can tell "not installed"
    // apart from "installed but no folder registered".
    bool installed = false;
    for (const Scope& scope : kScopes) {
        const auto presence = read_string(scope.root, kClientsKey, L"pv", scope.view);
        // Scopes are tried machine-wide first, then per user. A scope whose presence value is
        // missing or fails is_installed_version is skipped.
        if (!presence.has_value() || !is_installed_version(*presence)) continue;
        installed = true;
        auto folder = read_string(scope.root, kClientStateKey, L"EBWebView", scope.view);
        // A present but empty location value counts as unregistered, and the next scope is tried.
        if (folder.has_value() && !folder->empty()) return *std::move(folder);
    }
    if (!installed) {
        return step_error("the WebView2 runtime is not installed (no presence value \"pv\")",
                          HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    return step_error(
        "the WebView2 runtime is installed but its folder is not registered "
        "(no location value \"EBWebView\")",
        HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

Result<void> start_through_client(
    const std::wstring& data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    auto folder = find_runtime_folder();
    if (!folder.has_value()) return folder.error();
    const std::wstring client_path = client_library_path(folder.value());
    auto module = load_library(client_path);
    if (!module.has_value()) return module.error();
    auto entry =
        find_entry(module.value(), "CreateWebViewEnvironmentWithOptionsInternal", client_path);
    if (!entry.has_value()) return entry.error();
    const auto create = reinterpret_cast<ClientEntry>(entry.value());
    const HRESULT hr = create(true, kInstalledRuntime, data_folder.c_str(), nullptr, handler);
    if (FAILED(hr)) {
        return step_error(
            "CreateWebViewEnvironmentWithOptionsInternal of " + to_utf8(client_path) + " failed",
            hr);
    }
    return ok();
}

}  // namespace

bool is_installed_version(std::wstring_view presence) {
    int parts = 0;
    bool nonzero = false;
    size_t start = 0;
    for (;;) {
        const size_t dot = presence.find(L'.', start);
        const std::wstring_view part =
            presence.substr(start, dot == std::wstring_view::npos ? dot : dot - start);
        if (part.empty() || ++parts > 4) return false;
        for (const wchar_t c : part) {
            if (c < L'0' || c > L'9') return false;
            if (c != L'0') nonzero = true;
        }
        if (dot == std::wstring_view::npos) break;
        start = dot + 1;
    }
    return nonzero;
}

std::wstring client_library_path(std::wstring_view runtime_folder) {
    // Trailing separators are stripped so the join has exactly one backslash: "C:\R\" and "C:\R"
    // both give C:\R\EBWebView\x64\EmbeddedBrowserWebView.dll.
    while (!runtime_folder.empty() &&
           (runtime_folder.back() == L'\\' || runtime_folder.back() == L'/')) {
        runtime_folder.remove_suffix(1);
    }
    return std::wstring(runtime_folder) + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

Result<void> start_environment(
    const std::wstring& data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // A shipped loader wins over the registry. An empty executable folder goes straight to the
    // registry search.
    const std::wstring folder = executable_folder();
    if (!folder.empty()) {
        const std::wstring loader_path = folder + L"\\" + kLoaderLibrary;
        // Once the loader file exists, its errors are returned as they are, and the client route
        // is not tried.
        if (is_file(loader_path)) return start_through_loader(loader_path, data_folder, handler);
    }
    return start_through_client(data_folder, handler);
}

}  // namespace shell::win32
