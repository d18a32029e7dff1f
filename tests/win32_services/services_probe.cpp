// Calls the Win32 backend's platform services as the shell does and prints the outcome on
// standard output, one UTF-8 line:
//   open <target>          "ok", or "error <text>"
//   downloads              the Downloads folder, or "none"
//   save-download <name>   writes a small file into the Downloads folder under the name the
//                          shell would propose for it, and prints that path
//   message <code>         the system's own text for a Win32 error code, read here directly: the
//                          reference that the opener's failure text is compared with
//   window <title>         "client W H frame L T R B work L T R B" of the top-level window with
//                          that title (work: the primary monitor's work area); exit status 1
//                          when there is none
//   resize <title> <W> <H> asks that window for an outer size of W x H, as a user's drag does,
//                          and prints what "window" prints afterwards
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "services.hpp"
#include "shell/paths.hpp"
#include "text.hpp"

namespace {

void print(const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::string reference_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return shell::win32::to_utf8(text);
}

int describe_window(const std::wstring& title) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window == nullptr) return 1;
    RECT client{};
    RECT frame{};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    char line[256];
    std::snprintf(line, sizeof line, "client %ld %ld frame %ld %ld %ld %ld work %ld %ld %ld %ld",
                  client.right - client.left, client.bottom - client.top, frame.left, frame.top,
                  frame.right, frame.bottom, work.left, work.top, work.right, work.bottom);
    print(line);
    return 0;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring_view command = argv[1];
    const std::string argument = argc > 2 ? shell::win32::to_utf8(argv[2]) : std::string();
    if (command == L"open" && argc == 3) {
        const auto opened = shell::win32::open_with_default(argument);
        print(opened.has_value() ? std::string("ok") : "error " + opened.error().message);
        return 0;
    }
    if (command == L"downloads" && argc == 2) {
        const auto folder = shell::downloads_dir();
        print(folder.has_value() ? *folder : std::string("none"));
        return 0;
    }
    if (command == L"save-download" && argc == 3) {
        const auto folder = shell::downloads_dir();
        if (!folder.has_value()) {
            print("none");
            return 1;
        }
        const auto reserved = shell::reserve_file(*folder, shell::safe_file_name(argument));
        if (!reserved.has_value()) {
            print("error " + reserved.error().message);
            return 1;
        }
        const std::string& path = reserved.value();
        std::ofstream file(std::filesystem::path(shell::win32::to_wide(path)), std::ios::binary);
        file << "saved\n";
        print(file ? path : "error cannot write " + path);
        return file ? 0 : 1;
    }
    if (command == L"window" && argc == 3) return describe_window(argv[2]);
    if (command == L"resize" && argc == 5) {
        HWND window = FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 1;
        // Through the window's own sizing checks, as an interactive resize goes.
        SetWindowPos(window, nullptr, 0, 0, std::stoi(argv[3]), std::stoi(argv[4]),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return describe_window(argv[2]);
    }
    if (command == L"message" && argc == 3) {
        print(reference_message(static_cast<DWORD>(std::stoul(argument))));
        return 0;
    }
    return 2;
}
