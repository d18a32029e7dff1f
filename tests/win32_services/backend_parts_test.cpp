// Pieces of the Win32 backend that need Windows but no window: text conversions, the texts of
// system failures, and the engine callback objects.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "com.hpp"
#include "text.hpp"
#include "webview2.hpp"

namespace shell::win32 {
namespace {

// Each case checks two things: the length of the wide form, and that converting back gives the
// same bytes. A converter that stopped at the embedded NUL or split the surrogate pair would fail
// one of them, and SCOPED_TRACE names the case that did.
TEST(Win32Text, RoundTrips) {
    struct Case {
        std::string utf8;
        std::size_t utf16_units;
        const char* why;
    };
    // utf16_units counts UTF-16 code units, not characters. For example, the two-byte case has 6
    // bytes but gives 5 units, and the four-byte case gives 2.
    const Case kCases[] = {
        {"", 0, "empty"},
        {"https://app.localhost/index.html", 32, "ASCII"},
        {"l\xc3\xadnea", 5, "two-byte sequence"},
        {"\xe2\x82\xac", 1, "three-byte sequence"},
        {"\xf0\x9f\x98\x80", 2, "outside the BMP: a surrogate pair"},
        {std::string("a\0b", 3), 3, "an embedded NUL is kept"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::wstring wide = to_wide(c.utf8);
        EXPECT_EQ(wide.size(), c.utf16_units);
        EXPECT_EQ(to_utf8(wide), c.utf8);
    }
}

// Bad input gives U+FFFD instead of an error or a cut-off string. A null pointer gives an empty
// string.
TEST(Win32Text, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(to_wide("a\xff"), std::wstring(L"a\xfffd"));
    EXPECT_EQ(to_utf8(std::wstring(L"\xd800z")), "\xef\xbf\xbdz");  // a lone surrogate
    EXPECT_EQ(to_utf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(Win32Text, SystemFailureTexts) {
    const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
    const std::string suffix = " (os error 2)";
    // ASSERT stops the test here, so the substr and index below never go out of range on a text no
    // longer than its suffix.
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_EQ(text.substr(0, text.size() - suffix.size()), system_message(ERROR_FILE_NOT_FOUND));
    // The system ends its messages with a line break, which must not reach a one-line text.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // The character just before the suffix must not be a space, so the trailing break must have
    // been trimmed away, not swapped for a space.
    EXPECT_NE(text[text.size() - suffix.size() - 1], ' ') << text;

    // The format is 0x followed by eight uppercase hex digits. S_OK is padded with zeros, and a
    // Win32 code wrapped by HRESULT_FROM_WIN32 keeps its error number in the low bits.
    EXPECT_EQ(hresult_text(E_OUTOFMEMORY), "0x8007000E");
    EXPECT_EQ(hresult_text(S_OK), "0x00000000");
    EXPECT_EQ(hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "0x80070002");
}

TEST(Win32Callbacks, ForwardAnswerAndRelease) {
    int calls = 0;
    HRESULT seen = S_OK;
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [&calls, &seen](HRESULT result, LPCWSTR) -> HRESULT {
            ++calls;
            seen = result;
            return S_FALSE;
        });
    // S_FALSE reaches the caller unchanged, so Invoke passes on the function's own result.
    EXPECT_EQ(handler->Invoke(E_ABORT, L"null"), S_FALSE);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, E_ABORT);

    void* same = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2ExecuteScriptCompletedHandler, &same), S_OK);
    EXPECT_EQ(same, handler.get());
    void* unknown = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // A non-null start shows that a failed query clears the out pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2NavigationCompletedEventHandler, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Two references were added by the queries; the holder keeps the first.
    EXPECT_EQ(handler->Release(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
}

TEST(Win32Callbacks, AnExceptionNeverReachesTheEngine) {
    auto handler = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            throw std::runtime_error("a hook failed");
        });
    // The throw becomes E_FAIL instead of leaving through the COM call.
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL);
}

TEST(Win32Callbacks, TheLastReleaseFreesWhatTheFunctionHolds) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    {
        auto handler =
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [held = std::move(held)](HRESULT, LPCWSTR) -> HRESULT {
                    return *held == 7 ? S_OK : E_FAIL;
                });
        // The engine keeps a reference of its own past the backend's.
        handler->AddRef();
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> engine(
            handler.get());
        // After reset, only the engine's reference keeps the object alive, and the captured
        // shared_ptr with it. Leaving the scope releases that last reference, which destroys the
        // function and expires watch.
        handler.reset();
        EXPECT_FALSE(watch.expired());
        EXPECT_EQ(engine->Invoke(S_OK, L"id"), S_OK);
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace shell::win32
