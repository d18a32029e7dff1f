/*
 * Converts between UTF-8 and UTF-16 with the system's code-page functions, and builds the error
 * texts the shell reports, either from the system message table or from an HRESULT's hex form.
 * CoTaskString owns one COM-allocated wide string and frees it on destruction and before each
 * reuse through put.
 */
#include "text.hpp"

#include <objbase.h>

#include <cstdio>

namespace shell::win32 {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // A first pass with no buffer only measures. Because the input length is explicit, the count
    // has no terminator, so out needs no trimming. A failed measure gives "", the same as empty
    // input.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string to_utf8(const wchar_t* text) {
    return text != nullptr ? to_utf8(std::wstring_view(text)) : std::string();
}

std::string system_message(DWORD code) {
    wchar_t buffer[2048];
    // Any failure, such as a code with no message, returns 0 and gives the fixed text below.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length == 0) return "Unknown error";
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'\t')) {
        message.remove_suffix(1);
    }
    return to_utf8(message);
}

std::string os_error_text(DWORD code) {
    std::string text = system_message(code);
    text.append(" (os error ").append(std::to_string(code)).append(")");
    return text;
}

std::string hresult_text(HRESULT result) {
    char buffer[16];
    // The HRESULT is printed as its unsigned 32-bit pattern: "0x", eight upper-case hex digits and
    // the terminator fill 11 of the 16 bytes.
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
    return buffer;
}

CoTaskString::~CoTaskString() { CoTaskMemFree(m_text); }

// Freeing the held string first lets one CoTaskString be refilled by successive out-parameter
// calls without leaking.
LPWSTR* CoTaskString::put() {
    CoTaskMemFree(m_text);
    m_text = nullptr;
    return &m_text;
}

}  // namespace shell::win32
