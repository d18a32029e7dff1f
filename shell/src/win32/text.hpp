#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace shell::win32 {

// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD rather than an error: the texts are
// addresses, paths and page strings, where a replaced character is the best that can be done.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);
std::string to_utf8(const wchar_t* text);  // null gives ""

// The system's message for a Win32 error code, in the user's language, without the line end
// the system puts after it.
std::string system_message(DWORD code);
// "<system message> (os error N)": how every failed system call is reported to pages and users.
std::string os_error_text(DWORD code);
// "0x8007000E"
std::string hresult_text(HRESULT result);

// A string the engine or the shell allocated with CoTaskMemAlloc; freed on destruction.
class CoTaskString {
 public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString();

    LPWSTR* put();
    const wchar_t* get() const { return m_text; }
    std::string utf8() const { return to_utf8(m_text); }

 private:
    LPWSTR m_text = nullptr;
};

}  // namespace shell::win32
