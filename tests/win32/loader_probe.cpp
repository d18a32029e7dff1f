// Runs the runtime lookup once, the way the backend does at window creation, and reports what
// came of it on standard output: "error: <text>" when the lookup fails at once, otherwise the
// completion's HRESULT and whether it carried a usable environment.

#include <windows.h>

#include <cstdio>
#include <string>

#include "runtime_loader.hpp"
#include "webview2.hpp"

namespace {

using namespace shell::win32;

class Completion final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown) ||
            IsEqualGUID(iid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
            *out = this;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Lives on main's stack for the whole run.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                     ICoreWebView2Environment* environment) noexcept override {
        std::printf("completed 0x%08X\n", static_cast<unsigned>(result));
        if (environment != nullptr) {
            ICoreWebView2Environment* queried = nullptr;
            const HRESULT hr = environment->QueryInterface(IID_ICoreWebView2Environment,
                                                           reinterpret_cast<void**>(&queried));
            if (SUCCEEDED(hr) && queried != nullptr) {
                LPWSTR version = nullptr;
                if (SUCCEEDED(queried->get_BrowserVersionString(&version)) && version != nullptr) {
                    std::printf("environment %ls\n", version);
                    CoTaskMemFree(version);
                }
                queried->Release();
            } else {
                std::printf("environment without its interface 0x%08X\n",
                            static_cast<unsigned>(hr));
            }
        }
        std::fflush(stdout);
        PostQuitMessage(0);
        return S_OK;
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loader_probe <data folder>\n");
        return 64;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 70;
    Completion completion;
    const auto started = start_environment(argv[1], &completion);
    if (!started.has_value()) {
        std::printf("error: %s\n", started.error().message.c_str());
        return 2;
    }
    std::printf("started\n");
    std::fflush(stdout);
    // Bounded: a completion that never comes is a failure, not a hang.
    SetTimer(nullptr, 0, 10000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr) {
            std::printf("timeout: no completion\n");
            return 3;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
