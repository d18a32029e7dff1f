// Looks at a top-level window of another process by its exact title, for tests that drive a real
// program under wine: "texts <title>" prints the window's class, client size and every descendant
// control's class and text; "close <title>" asks the window to close. Exit status 1: no such
// window.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Line ends escaped, so that one control stays one line of output.
std::string one_line(const std::wstring& text) {
    std::string out;
    for (const char c : utf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

std::wstring window_text(HWND window) {
    // WM_GETTEXT reaches controls of other processes; GetWindowText would not.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(copied));
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
    std::printf("child %s\t%s\n", one_line(class_of(child)).c_str(),
                one_line(window_text(child)).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe texts|close <title>\n");
        return 64;
    }
    const std::wstring command = argv[1];
    HWND window = FindWindowW(nullptr, argv[2]);
    if (window == nullptr) {
        std::printf("absent\n");
        return 1;
    }
    if (command == L"close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        std::printf("close posted\n");
        return 0;
    }
    RECT client{};
    GetClientRect(window, &client);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::printf("window %s\t%ld %ld visible=%d\n", one_line(class_of(window)).c_str(),
                client.right - client.left, client.bottom - client.top,
                IsWindowVisible(window) ? 1 : 0);
    EnumChildWindows(window, print_child, 0);
    return 0;
}
