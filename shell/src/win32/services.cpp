#include "services.hpp"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "shell/gui_process.hpp"
#include "shell/paths.hpp"
#include "text.hpp"

namespace shell::win32 {

namespace {

// A URL scheme is a letter followed by letters, digits, "+", "-" or "."; one letter before the
// colon is a drive ("C:\..."), not a scheme.
bool has_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::optional<std::wstring> absolute_path(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring out(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, out.data(), nullptr);
    if (written == 0 || written >= needed) return std::nullopt;
    out.resize(written);
    return out;
}

// ShellExecuteW reports a failure through a small number of its own; when the system has not
// also set the thread's last error, the nearest Win32 error stands in.
DWORD win32_error_of(INT_PTR code) {
    switch (code) {
        case 0:
        case SE_ERR_OOM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_FNF:
            return ERROR_FILE_NOT_FOUND;
        case SE_ERR_PNF:
            return ERROR_PATH_NOT_FOUND;
        case SE_ERR_ACCESSDENIED:
            return ERROR_ACCESS_DENIED;
        case SE_ERR_SHARE:
            return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC:
            return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND:
            return ERROR_DLL_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The shell's handlers may use COM; a thread of the runtime pool has no apartment of its own.
class ComApartment {
 public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }

 private:
    HRESULT m_result;
};

// What the system itself would warn about or refuse to run from a download; the file's name as
// the file system sees it, without the trailing dots and spaces it drops.
bool system_calls_dangerous(std::wstring path) {
    while (!path.empty() && (path.back() == L'.' || path.back() == L' ')) path.pop_back();
    const wchar_t* extension = PathFindExtensionW(path.c_str());
    return extension != nullptr && *extension != L'\0' && AssocIsDangerous(extension) != FALSE;
}

}  // namespace

Result<void> open_with_default(std::string_view target) {
    std::wstring wide = to_wide(target);
    if (wide.empty()) return make_error(os_error_text(ERROR_FILE_NOT_FOUND));
    // An address goes as it is: the opener's gate has escaped it already. So does a path that is
    // absolute on a drive, as the gate lets through; making it absolute would drop its trailing
    // dots and spaces. Only a relative one, from a caller without the gate, is made absolute, so
    // that it never names a program on the search path.
    if (!has_scheme(target) && !check_local_path(target, System::Windows).has_value()) {
        auto absolute = absolute_path(wide);
        if (!absolute.has_value()) return make_error(os_error_text(GetLastError()));
        wide = std::move(*absolute);
    }
    if (!has_scheme(target) && system_calls_dangerous(wide)) {
        return make_error("Not opened: Windows classes this type of file as dangerous");
    }
    const ComApartment apartment;
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return ok();
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) code = win32_error_of(result);
    return make_error(os_error_text(code));
}

std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
    if (FAILED(result) || raw == nullptr || *raw == L'\0') return std::nullopt;
    return std::wstring(raw);
}

std::optional<std::wstring> executable_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const auto slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos) return std::nullopt;
            return path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace shell::win32

namespace shell {

std::optional<std::string> downloads_dir() {
    const auto folder = win32::known_folder(FOLDERID_Downloads);
    if (!folder.has_value()) return std::nullopt;
    return win32::to_utf8(*folder);
}

void connect_standard_error() {
    const HANDLE inherited = GetStdHandle(STD_ERROR_HANDLE);
    if (inherited == nullptr || inherited == INVALID_HANDLE_VALUE) return;
    const int current = _fileno(stderr);
    const bool connected =
        current >= 0 && _get_osfhandle(current) == reinterpret_cast<intptr_t>(inherited);
    if (!connected) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(inherited), _O_WRONLY);
        if (fd < 0) return;
        // The descriptor stays open: closing it would close the process's own handle.
        if (fd != 2 && _dup2(fd, 2) != 0) return;
    }
    // The lines are UTF-8 and end in "\n", as on every other system.
    (void)_setmode(2, _O_BINARY);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace shell
