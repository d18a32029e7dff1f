// A stand-in for the engine's client library (EmbeddedBrowserWebView.dll), for running the real
// backend under wine. It implements just enough of the engine's objects to record every call the
// backend makes and to raise the engine's events through the UI thread's message loop, the way
// the real engine delivers them.
//
// TOLVEX_FAKE_WEBVIEW2_LOG names the log file: one UTF-8 line per call, written at once so that a
// test can follow it while the program runs. TOLVEX_FAKE_WEBVIEW2_SCENARIO names a scenario file
// whose steps run, one by one, once the page's bridge has been evaluated (a script executed after
// the first navigation completed). Steps, fields separated by tabs, \xNN for a control character
// (\x0A: a line end; the log writes them so too), {navigated} for the address the backend
// navigated to:
//   message <source> <text>                       a web message from a document at <source>
//   resource <uri>                                a resource request (only if a filter matches)
//   download <uri> <proposed path> <outcome>      outcome: completed | interrupted <reason>
//   navigate <uri>                                the page navigates the view itself
//   wait <milliseconds>
// A step whose kind ends in "!" is followed by the next one at once, in the same turn of the
// message loop (nothing the backend posted in between runs first). The log ends with "scenario
// done" after the last step.
//
// The engine's rules are kept: the adds of document-start scripts and script evaluations complete
// later, through the message loop; a navigation cancelled in navigation-starting still completes,
// unsuccessfully with OPERATION_CANCELED; a committed document runs the added scripts, so the
// channel's transport says "shell:document-started" from it. What breaks a rule is logged as
// "error <what>": a navigation while script adds are pending or after one failed, and a nested
// message loop inside an engine event handler (found by a message posted before each handler is
// invoked and retrieved while it still runs).
//
// Other settings, for the contract tests:
//   TOLVEX_FAKE_WEBVIEW2_CONTROLLER_FAILURES  comma-separated HRESULTs (hex): each controller
//                                             creation in turn completes with the next one
//   TOLVEX_FAKE_WEBVIEW2_FAIL_SCRIPT_ADD      N: the N-th script add completes with E_FAIL
//   TOLVEX_FAKE_WEBVIEW2_RELEASE              the SDK release (e.g. 1.0.705.50) whose interfaces
//                                             the runtime offers; newer ones answer
//                                             E_NOINTERFACE (default: all)
//
// Calls into the engine must come on the UI thread: one from any other thread is logged as
// "wrong-thread <call>". A call to a slot the backend is not expected to use is logged as
// "unexpected <interface> <slot>" and fails with E_NOTIMPL.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2.hpp"

using namespace shell::win32;

namespace {

// ---- Plumbing: logging, strings, the UI thread's task queue.

std::string to_utf8(std::wstring_view text) {
    // An empty view returns at once, since a length of zero would make the conversion call fail
    // and return 0.
    if (text.empty()) return {};
    // The first call, with no output buffer, returns how many bytes the UTF-8 form needs; the
    // second call fills a string of exactly that size.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    // A failed measurement returns 0, which max keeps from wrapping into a huge size_t; the second
    // call then writes nothing.
    std::string out(static_cast<size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Same two-call pattern as to_utf8, the other way: measure in UTF-16 units, then convert into a
// string of that length.
std::wstring from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::wstring environment(const wchar_t* name) {
    // With no buffer the call returns the length needed including the terminator, or 0 when the
    // variable is unset, which gives an empty value.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    // Given room, the call returns the length without the terminator, so the resize drops the
    // trailing null the buffer had space for.
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// Control characters written as \xNN, so that one call stays one line. Paths keep their
// backslashes as they are: only "\x" and two hex digits are an escape.
std::wstring escaped(std::wstring_view text) {
    // A line feed becomes the four characters \x0A; characters from 0x20 up, backslashes included,
    // pass through as they are.
    std::wstring out;
    for (const wchar_t c : text) {
        if (c < 0x20) {
            wchar_t escape[8];
            // Two upper-case hex digits, so every control character takes exactly four characters
            // in the log.
            std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring unescaped(std::wstring_view text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs a backslash, an x and two hex digits that still lie inside the text (i + 3 <
        // size); "\x4" at the end or "\xZ1" stays literal, so a path like C:\x\y is kept as
        // written.
        if (text[i] == L'\\' && i + 3 < text.size() && text[i + 1] == L'x' &&
            std::iswxdigit(text[i + 2]) && std::iswxdigit(text[i + 3])) {
            out += static_cast<wchar_t>(
                std::wcstoul(std::wstring(text.substr(i + 2, 2)).c_str(), nullptr, 16));
            // Moves to the second hex digit; the loop's own increment then steps past it.
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Set by Loop::start to the thread that first entered the library; zero until then, so lines
// logged before it never carry the wrong-thread prefix.
DWORD g_ui_thread = 0;

void log_line(std::wstring_view line) {
    // Read once, on the first log line; an unset variable turns every later log call into nothing.
    static const std::wstring path = environment(L"TOLVEX_FAKE_WEBVIEW2_LOG");
    if (path.empty()) return;
    std::string text;
    // The prefix goes in front of the usual line, so a test can look for "wrong-thread " followed
    // by the call it expects.
    if (g_ui_thread != 0 && GetCurrentThreadId() != g_ui_thread) text = "wrong-thread ";
    // Escaping first keeps each call on one line even when it carries scripts or messages that
    // contain line feeds.
    text += to_utf8(escaped(line));
    text.push_back('\n');
    // Opened, appended to and closed for each line, so the line is in the file before the call
    // returns and a test following the log sees it; the share flags let that reader keep the file
    // open meanwhile.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A log file that cannot be opened drops the line without any error.
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Strings handed out through COM out-parameters are allocated with CoTaskMemAlloc, which the
// caller frees with CoTaskMemFree; one extra unit holds the terminator.
LPWSTR co_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return out;
}

// Shared body of every string getter: a null out pointer gives E_POINTER, and a failed allocation
// gives E_OUTOFMEMORY with *out left null.
HRESULT give_string(LPWSTR* out, std::wstring_view text) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// A null input string is read as empty, so stored values and log lines never read through a null
// pointer.
std::wstring text_or_empty(LPCWSTR text) { return text == nullptr ? std::wstring() : text; }

// Compares two identifiers byte for byte over all 16 bytes.
bool same_iid(REFIID a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Tasks run on the UI thread from its message loop: posted ones in order, timed ones later.
class Loop {
 public:
    // One loop per process, made on first use and shared by every object in this library.
    static Loop& get() {
        static Loop loop;
        return loop;
    }

    // Creates the hidden window on the calling thread, which becomes the UI thread.
    void start() {
        // A second start, such as from a second environment creation, keeps the first window and
        // the first UI thread.
        if (m_window != nullptr) return;
        // From here on, log_line marks calls made from any other thread as wrong-thread.
        g_ui_thread = GetCurrentThreadId();
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &Loop::window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TolvexFakeEngineLoop";
        RegisterClassW(&window_class);
        // HWND_MESSAGE gives a message-only window: never shown, it receives only the messages
        // posted to it, which is all the loop needs.
        m_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, window_class.hInstance, nullptr);
        if (m_window == nullptr) log_line(L"error cannot create the fake engine's loop window");
    }

    // A posted task is a timed task with no delay, which goes through PostMessage instead of a
    // timer, so posted tasks run in the order they were posted.
    void post(std::function<void()> task) { later(0, std::move(task)); }

    // Runs one engine event handler (or completion handler) named `what`. A message posted just
    // before it that is retrieved while it still runs means the handler ran a message loop.
    template <typename F>
    void invoke(const wchar_t* what, F&& handler) {
        // Each invocation gets a fresh nonzero sentinel; the outer sentinel and name are saved so
        // that a handler invoked while another runs restores the outer one's name when it returns.
        const UINT_PTR sentinel = ++m_next_sentinel;
        const UINT_PTR outer = m_running_sentinel;
        const std::wstring outer_name = m_running_name;
        m_running_sentinel = sentinel;
        m_running_name = what;
        // Posted before the handler runs, so only a message loop pumped inside the handler can
        // retrieve it before the handler returns.
        PostMessageW(m_window, kSentinel, sentinel, 0);
        handler();
        // Restored once the handler returns, so when the top-level loop later retrieves the
        // sentinel it finds zero and reports nothing.
        m_running_sentinel = outer;
        m_running_name = outer_name;
    }

    // Ids come from one counter and serve both as the task's key and as the timer id, so a timer
    // message's wparam finds its task directly; zero delay posts kRunTask carrying the id instead.
    void later(UINT milliseconds, std::function<void()> task) {
        const UINT_PTR id = ++m_next_id;
        m_tasks.emplace(id, std::move(task));
        if (milliseconds == 0) {
            PostMessageW(m_window, kRunTask, id, 0);
        } else {
            SetTimer(m_window, id, milliseconds, nullptr);
        }
    }

 private:
    // Two private message numbers in the application range: one runs a task by id, the other is
    // the nesting sentinel.
    static constexpr UINT kRunTask = WM_APP + 17;
    static constexpr UINT kSentinel = WM_APP + 18;

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // The sentinel's own value is not compared; what counts is whether any handler is still
        // running when it is retrieved.
        if (message == kSentinel) {
            Loop& loop = get();
            // Only a message loop run by a handler retrieves a posted message while it runs.
            if (loop.m_running_sentinel != 0) {
                log_line(L"error nested message loop inside the " + loop.m_running_name +
                         L" handler");
            }
            return 0;
        }
        if (message == kRunTask || message == WM_TIMER) {
            // Timers repeat, so each is killed on its first tick to make a timed task run exactly
            // once.
            if (message == WM_TIMER) KillTimer(window, wparam);
            get().run(wparam);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void run(UINT_PTR id) {
        // An id with no task, such as a timer tick that already ran its task, does nothing.
        auto found = m_tasks.find(id);
        if (found == m_tasks.end()) return;
        // Moved out and erased before it runs, so the task can add new tasks to the map without
        // touching the entry it came from.
        auto task = std::move(found->second);
        m_tasks.erase(found);
        task();
    }

    HWND m_window = nullptr;
    UINT_PTR m_next_id = 0;
    std::map<UINT_PTR, std::function<void()>> m_tasks;
    UINT_PTR m_next_sentinel = 0;
    UINT_PTR m_running_sentinel = 0;
    std::wstring m_running_name;
};

// The settings of the contract tests, read once.
struct Options {
    // HRESULTs for successive controller creations, consumed in order by Environment; creations
    // beyond the end of the list succeed.
    std::vector<HRESULT> controller_failures;
    // Script adds are numbered from 1, so the default 0, which is also what an unset or
    // non-numeric variable parses to, makes no add fail.
    int failing_script_add = 0;
    // The build number of the SDK release whose interfaces the runtime offers.
    unsigned long release = 0xFFFFFFFF;
};

// Parsed once, on first use; later changes to the variables are not seen.
const Options& options() {
    static const Options read = [] {
        Options out;
        const std::wstring failures = environment(L"TOLVEX_FAKE_WEBVIEW2_CONTROLLER_FAILURES");
        size_t start = 0;
        // Splits at commas and skips empty items, so "1,,2" gives two codes; each is parsed as
        // hex, with or without a 0x prefix.
        while (start < failures.size()) {
            size_t comma = failures.find(L',', start);
            if (comma == std::wstring::npos) comma = failures.size();
            const std::wstring item = failures.substr(start, comma - start);
            if (!item.empty()) {
                out.controller_failures.push_back(
                    static_cast<HRESULT>(std::wcstoul(item.c_str(), nullptr, 16)));
            }
            // Steps past the comma; after the last item start exceeds the size and the loop ends.
            start = comma + 1;
        }
        out.failing_script_add = static_cast<int>(
            std::wcstol(environment(L"TOLVEX_FAKE_WEBVIEW2_FAIL_SCRIPT_ADD").c_str(), nullptr, 10));
        // "1.0.<build>.<patch>": the build number orders the releases.
        const std::wstring release = environment(L"TOLVEX_FAKE_WEBVIEW2_RELEASE");
        if (!release.empty()) {
            const size_t first = release.find(L'.');
            const size_t second =
                first == std::wstring::npos ? first : release.find(L'.', first + 1);
            if (second != std::wstring::npos) {
                out.release = std::wcstoul(release.c_str() + second + 1, nullptr, 10);
            }
        }
        return out;
    }();
    return read;
}

// Whether the runtime offers an interface first released in SDK build `build`.
bool offers(unsigned long build) { return options().release >= build; }

// An owning COM pointer.
template <typename T>
class Ref {
 public:
    Ref() = default;
    // A Ref adds its own reference on construction, so wrapping a raw pointer shares it rather
    // than adopting it; make relies on this to take a new object's count from 0 to 1.
    explicit Ref(T* raw) : m_raw(raw) {
        if (m_raw != nullptr) m_raw->AddRef();
    }
    Ref(const Ref& other) : Ref(other.m_raw) {}
    // Copy and swap: the temporary takes a reference to the new object and, when it goes, releases
    // the old one; assigning a Ref to itself adds one reference and releases one, leaving the
    // count as it was.
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(m_raw, copy.m_raw);
        return *this;
    }
    // Releasing the last reference to an Object deletes it.
    ~Ref() {
        if (m_raw != nullptr) m_raw->Release();
    }
    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }

 private:
    T* m_raw = nullptr;
};

// Reference counting and QueryInterface for an object implementing `Interface` (and the
// interfaces it derives from, listed in `iids`).
template <typename Interface>
class Object : public Interface {
 public:
    // iids lists the interfaces this object answers besides IUnknown; an empty list answers
    // IUnknown only.
    Object(const char* name, std::vector<GUID> iids) : m_name(name), m_iids(std::move(iids)) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Every answered identifier yields the same pointer, cast to the most derived interface; since
    // each derived interface begins with its base's vtable, that one pointer serves for all of
    // them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        bool known = same_iid(iid, IID_IUnknown);
        for (const GUID& own : m_iids) known = known || same_iid(iid, own);
        // An unknown identifier leaves *out null and gives E_NOINTERFACE; this is how
        // options().release hides newer interfaces from the backend.
        if (!known) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    // A plain, non-atomic count that starts at 0; the first Ref brings it to 1.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        // The object deletes itself when the count reaches zero; the protected virtual destructor
        // runs the derived members' destructors and keeps other code from deleting it directly.
        if (left == 0) delete this;
        return left;
    }

 protected:
    virtual ~Object() = default;

    // Logs a call to a slot the backend should not use, with its slot number, and fails it with
    // E_NOTIMPL.
    HRESULT unexpected(int slot) {
        log_line(L"unexpected " + from_utf8(m_name) + L" " + std::to_wstring(slot));
        return E_NOTIMPL;
    }

 private:
    const char* m_name;
    std::vector<GUID> m_iids;
    ULONG m_refs = 0;
};

// Creates an object and returns the only Ref to it, holding a count of 1.
template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// Fills a placeholder slot with a method that logs its call as unexpected; the number in the
// method's name is its vtable slot.
#define TOLVEX_UNUSED(slot) \
    HRESULT STDMETHODCALLTYPE unused_##slot() override { return unexpected(slot); }

// Registered handlers of one event, with their tokens.
template <typename Handler>
class Handlers {
 public:
    // Logs the add before checking the arguments, so even a rejected registration shows in the
    // log.
    HRESULT add(Handler* handler, EventRegistrationToken* token, const wchar_t* name) {
        log_line(std::wstring(L"add_") + name);
        if (handler == nullptr || token == nullptr) return E_POINTER;
        // Tokens start at 1 and are never reused, so removing an old token can never remove a
        // newer handler.
        token->value = ++m_next;
        m_entries.emplace_back(token->value, Ref<Handler>(handler));
        return S_OK;
    }
    // Removing an unknown or already removed token changes nothing and still succeeds.
    HRESULT remove(EventRegistrationToken token, const wchar_t* name) {
        log_line(std::wstring(L"remove_") + name);
        std::erase_if(m_entries, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // A copy, so that a handler may remove itself while the event is raised.
    std::vector<Ref<Handler>> all() const {
        // Holds Refs, so a handler removed while its event is raised stays alive until the raise
        // is over.
        std::vector<Ref<Handler>> out;
        for (const auto& entry : m_entries) out.push_back(entry.second);
        return out;
    }
    bool empty() const { return m_entries.empty(); }

 private:
    __int64 m_next = 0;
    std::vector<std::pair<__int64, Ref<Handler>>> m_entries;
};

// ---- Small engine objects.

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
    // on_complete runs at most once, on the first Complete.
    explicit Deferral(std::function<void()> on_complete)
        : Object("ICoreWebView2Deferral", {IID_ICoreWebView2Deferral}),
          m_on_complete(std::move(on_complete)) {}
    // A second Complete is logged and answered with E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!m_on_complete) {
            log_line(L"Deferral Complete again");
            return E_UNEXPECTED;
        }
        // Cleared before the callback runs, so a Complete reached from inside the callback already
        // counts as a repeat.
        auto done = std::move(m_on_complete);
        m_on_complete = nullptr;
        done();
        return S_OK;
    }

 private:
    std::function<void()> m_on_complete;
};

// Implements ICoreWebView2Settings2, but answers that identifier only when the configured release
// offers it; with an older release the backend gets ICoreWebView2Settings alone.
class Settings final : public Object<ICoreWebView2Settings2> {
 public:
    // ICoreWebView2Settings2 came with SDK release 1.0.864.35.
    Settings() : Object("ICoreWebView2Settings", settings_iids()) {}

    // Build 864 is the release named above the constructor; a release number below it leaves the
    // list with one identifier.
    static std::vector<GUID> settings_iids() {
        std::vector<GUID> iids{IID_ICoreWebView2Settings};
        if (offers(864)) iids.push_back(IID_ICoreWebView2Settings2);
        return iids;
    }

// Each expansion gives a getter and a logged setter over one entry of m_flags; the setter logs 1
// or 0, as in "put_AreDevToolsEnabled 0".
#define TOLVEX_SETTING(Name, index)                                        \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {           \
        if (value == nullptr) return E_POINTER;                            \
        *value = m_flags[index];                                           \
        return S_OK;                                                       \
    }                                                                      \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {            \
        log_line(L"put_" L## #Name L" " + std::to_wstring(value ? 1 : 0)); \
        m_flags[index] = value;                                            \
        return S_OK;                                                       \
    }
    // The indexes follow the order of the properties in the interface and must stay within the
    // nine entries of m_flags.
    TOLVEX_SETTING(IsScriptEnabled, 0)
    TOLVEX_SETTING(IsWebMessageEnabled, 1)
    TOLVEX_SETTING(AreDefaultScriptDialogsEnabled, 2)
    TOLVEX_SETTING(IsStatusBarEnabled, 3)
    TOLVEX_SETTING(AreDevToolsEnabled, 4)
    TOLVEX_SETTING(AreDefaultContextMenusEnabled, 5)
    TOLVEX_SETTING(AreHostObjectsAllowed, 6)
    TOLVEX_SETTING(IsZoomControlEnabled, 7)
    TOLVEX_SETTING(IsBuiltInErrorPageEnabled, 8)
#undef TOLVEX_SETTING

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        return give_string(value, m_user_agent);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
        m_user_agent = text_or_empty(value);
        log_line(L"put_UserAgent " + m_user_agent);
        return S_OK;
    }

 private:
    // Every setting starts TRUE, so a getter returns TRUE until the backend turns that setting
    // off.
    BOOL m_flags[9] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
    std::wstring m_user_agent =
        L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        L"Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0";
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
    // The id is the one Navigate handed out, or a fresh one for a scenario navigation; the
    // completed args repeat it.
    NavigationStartingArgs(std::wstring uri, UINT64 id)
        : Object("ICoreWebView2NavigationStartingEventArgs",
                 {IID_ICoreWebView2NavigationStartingEventArgs}),
          m_uri(std::move(uri)),
          m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, m_uri); }
    // This view never reports a navigation as user-initiated or redirected.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    // The headers are not implemented: the out value is nulled and the call logged as unexpected.
    HRESULT STDMETHODCALLTYPE
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        if (headers != nullptr) *headers = nullptr;
        return unexpected(6);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (cancel == nullptr) return E_POINTER;
        *cancel = m_cancel;
        return S_OK;
    }
    // Any handler may set cancel; start_navigation reads it through cancelled() only after all
    // handlers have returned.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        log_line(L"NavigationStarting put_Cancel " + std::to_wstring(cancel ? 1 : 0));
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (id == nullptr) return E_POINTER;
        *id = m_id;
        return S_OK;
    }
    bool cancelled() const { return m_cancel != FALSE; }

 private:
    std::wstring m_uri;
    UINT64 m_id;
    BOOL m_cancel = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
    // 14: COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED.
    static constexpr COREWEBVIEW2_WEB_ERROR_STATUS kCancelled = 14;

    // Comes from start_navigation either as success with status 0 or as failure with kCancelled.
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : Object("ICoreWebView2NavigationCompletedEventArgs",
                 {IID_ICoreWebView2NavigationCompletedEventArgs}),
          m_id(id),
          m_success(success),
          m_status(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        if (success == nullptr) return E_POINTER;
        *success = m_success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (status == nullptr) return E_POINTER;
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (id == nullptr) return E_POINTER;
        *id = m_id;
        return S_OK;
    }

 private:
    UINT64 m_id;
    bool m_success;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
};

std::wstring json_string(std::wstring_view text) {
    std::wstring out = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c < 0x20) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

// The scenario text comes back as is from TryGetWebMessageAsString and JSON-encoded from
// get_WebMessageAsJson, so a message always reads as a string, never as another JSON value.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
    WebMessageArgs(std::wstring source, std::wstring text)
        : Object("ICoreWebView2WebMessageReceivedEventArgs",
                 {IID_ICoreWebView2WebMessageReceivedEventArgs}),
          m_source(std::move(source)),
          m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        return give_string(source, m_source);
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        return give_string(json, json_string(m_text));
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return give_string(text, m_text);
    }

 private:
    std::wstring m_source;
    std::wstring m_text;
};

// Gives only the URI and the method GET; slots 4 and 6 to 8 and the headers are logged as
// unexpected.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
    explicit Request(std::wstring uri)
        : Object("ICoreWebView2WebResourceRequest", {IID_ICoreWebView2WebResourceRequest}),
          m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, m_uri); }
    TOLVEX_UNUSED(4)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return give_string(method, L"GET");
    }
    TOLVEX_UNUSED(6)
    TOLVEX_UNUSED(7)
    TOLVEX_UNUSED(8)
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        if (headers != nullptr) *headers = nullptr;
        return unexpected(9);
    }

 private:
    std::wstring m_uri;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
    Response(int status, size_t bytes)
        : Object("ICoreWebView2WebResourceResponse", {IID_ICoreWebView2WebResourceResponse}),
          m_status(status),
          m_bytes(bytes) {}
    // Status and byte count separated by a space, the form used in the put_Response and answered
    // log lines.
    std::wstring describe() const {
        return std::to_wstring(m_status) + L" " + std::to_wstring(m_bytes);
    }

 private:
    int m_status;
    size_t m_bytes;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
    // The URI is copied for the log and moved into the request, so both keep their own.
    explicit ResourceRequestedArgs(std::wstring uri)
        : Object("ICoreWebView2WebResourceRequestedEventArgs",
                 {IID_ICoreWebView2WebResourceRequestedEventArgs}),
          m_uri(uri),
          m_request(make<Request>(std::move(uri))) {}
    // Adds a reference for the caller, who releases it; the args keep their own reference.
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (request == nullptr) return E_POINTER;
        *request = m_request.get();
        m_request->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (response != nullptr) *response = nullptr;
        return unexpected(4);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only responses made by this environment come here; they are all of our class.
        m_response = Ref<Response>(static_cast<Response*>(response));
        // A null response is accepted and logged as none.
        log_line(L"put_Response " + (response == nullptr ? L"none" : m_response->describe()));
        return S_OK;
    }
    // Asking for a deferral moves the final log from the end of the raise to the deferral's
    // Complete; the deferral's callback holds a Ref to these args, so they outlive the raise until
    // then.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (deferral == nullptr) return E_POINTER;
        m_deferred = true;
        Ref<ResourceRequestedArgs> self(this);
        auto made = make<Deferral>([self] { self->finish(); });
        *deferral = made.get();
        made->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (context == nullptr) return E_POINTER;
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

    // Read by raise_resource once the handlers return, to decide whether it logs the answer
    // itself.
    bool deferred() const { return m_deferred; }
    // Logs whatever response is in place when the answer becomes final, or none.
    void finish() {
        log_line(L"WebResourceRequested " + m_uri + L" answered " +
                 (m_response.get() == nullptr ? L"none" : m_response->describe()));
    }

 private:
    std::wstring m_uri;
    Ref<Request> m_request;
    Ref<Response> m_response;
    bool m_deferred = false;
};

// Starts in progress with no interrupt reason; only change() moves it on.
class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
 public:
    explicit DownloadOperation(std::wstring uri)
        : Object("ICoreWebView2DownloadOperation", {IID_ICoreWebView2DownloadOperation}),
          m_uri(std::move(uri)) {}
    TOLVEX_UNUSED(3)
    TOLVEX_UNUSED(4)
    TOLVEX_UNUSED(5)
    TOLVEX_UNUSED(6)
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return m_state_changed.add(handler, token, L"StateChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return m_state_changed.remove(token, L"StateChanged");
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri, m_uri); }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) override {
        return give_string(value, L"");
    }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) override {
        return give_string(value, L"application/octet-stream");
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
        if (value == nullptr) return E_POINTER;
        *value = kSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
        // Reports 0 bytes until the download completes, then the full size.
        if (value == nullptr) return E_POINTER;
        *value = m_state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? kSize : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) override {
        return give_string(value, L"");
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        return give_string(path, m_path);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        if (state == nullptr) return E_POINTER;
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
        if (reason == nullptr) return E_POINTER;
        *reason = m_reason;
        return S_OK;
    }
    // Only logs; the state does not change and no StateChanged is raised.
    HRESULT STDMETHODCALLTYPE Cancel() override {
        log_line(L"DownloadOperation Cancel " + m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return unexpected(19); }
    HRESULT STDMETHODCALLTYPE Resume() override { return unexpected(20); }
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }

    void set_path(std::wstring path) { m_path = std::move(path); }
    // Moves to `state` and tells the StateChanged handlers, as the engine does.
    void change(COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
        m_state = state;
        m_reason = reason;
        // The handler count is logged before the handlers run, so a test can tell whether the
        // backend was still listening.
        log_line(L"DownloadStateChanged " + m_uri + L" " + std::to_wstring(state) + L" " +
                 std::to_wstring(reason) + L" handlers=" +
                 std::to_wstring(m_state_changed.all().size()));
        // Iterates a copy, so a handler that removes itself does not disturb the loop.
        for (const auto& handler : m_state_changed.all()) {
            Loop::get().invoke(L"StateChanged", [&] { handler->Invoke(this, nullptr); });
        }
    }

 private:
    static constexpr INT64 kSize = 4096;
    std::wstring m_uri;
    std::wstring m_path;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    Handlers<ICoreWebView2StateChangedEventHandler> m_state_changed;
};

// Carries the decision about one download: the cancel flag and the result path, first the proposed
// one, which handlers may change before decide() runs.
class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
    DownloadStartingArgs(Ref<DownloadOperation> operation, std::wstring proposed)
        : Object("ICoreWebView2DownloadStartingEventArgs",
                 {IID_ICoreWebView2DownloadStartingEventArgs}),
          m_operation(std::move(operation)),
          m_path(std::move(proposed)) {}
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        if (operation == nullptr) return E_POINTER;
        *operation = m_operation.get();
        m_operation->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (cancel == nullptr) return E_POINTER;
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        log_line(L"put_Cancel " + std::to_wstring(cancel ? 1 : 0));
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        return give_string(path, m_path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        m_path = text_or_empty(path);
        log_line(L"put_ResultFilePath " + m_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (handled == nullptr) return E_POINTER;
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        log_line(L"put_Handled " + std::to_wstring(handled ? 1 : 0));
        m_handled = handled;
        return S_OK;
    }
    // Same pattern as the resource deferral: the decision waits for Complete, and the Ref inside
    // the callback keeps these args alive until then.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (deferral == nullptr) return E_POINTER;
        m_deferred = true;
        Ref<DownloadStartingArgs> self(this);
        auto made = make<Deferral>([self] { self->decide(); });
        *deferral = made.get();
        made->AddRef();
        return S_OK;
    }

    bool cancelled() const { return m_cancel != FALSE; }
    const std::wstring& path() const { return m_path; }
    bool deferred() const { return m_deferred; }
    // Set by raise_download before any handler runs.
    void on_decided(std::function<void()> then) { m_on_decided = std::move(then); }
    // Moves the callback out first, so it runs at most once whether decide is reached from the
    // raise or from the deferral.
    void decide() {
        auto then = std::move(m_on_decided);
        m_on_decided = nullptr;
        if (then) then();
    }

 private:
    Ref<DownloadOperation> m_operation;
    std::wstring m_path;
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
    bool m_deferred = false;
    std::function<void()> m_on_decided;
};

// ---- The web view, its controller and the environment.

struct Step {
    // The first tab-separated field, kept raw, including any ending "!"; fields hold the rest with
    // their \xNN escapes already decoded.
    std::wstring kind;
    std::vector<std::wstring> fields;
};

// Reads the whole scenario file at once, then splits it into lines; each new view reads it afresh.
std::vector<Step> read_scenario() {
    std::vector<Step> steps;
    const std::wstring path = environment(L"TOLVEX_FAKE_WEBVIEW2_SCENARIO");
    if (path.empty()) return steps;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log_line(L"error cannot open the scenario " + path);
        return steps;
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // Reads chunks of 4096 bytes until a read returns nothing or fails.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    size_t start = 0;
    while (start < bytes.size()) {
        // A last line without a line feed still counts.
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // A carriage return before the line feed is dropped, so files with either line end read
        // the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines starting with # are skipped.
        if (line.empty() || line[0] == '#') continue;
        Step step;
        size_t field_start = 0;
        bool first = true;
        for (;;) {
            const size_t tab = line.find('\t', field_start);
            const std::wstring field = from_utf8(line.substr(
                field_start, tab == std::string::npos ? std::string::npos : tab - field_start));
            if (first) {
                step.kind = field;
                first = false;
            } else {
                step.fields.push_back(unescaped(field));
            }
            if (tab == std::string::npos) break;
            field_start = tab + 1;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// Glob match with '*' only, which is what the backend's filters use.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    // An empty pattern matches only when the text is used up as well.
    if (pattern.empty()) return text.empty();
    // A star tries every split, from matching nothing to matching the rest: "*c" against "bc"
    // fails with skip 0 and succeeds with skip 1.
    if (pattern[0] == L'*') {
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    // Any other character must match exactly, case included.
    return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

// Every occurrence is replaced; the next search starts after the inserted text, so a replacement
// that itself contains the placeholder is not expanded again.
std::wstring replaced(std::wstring text, std::wstring_view placeholder, std::wstring_view by) {
    for (size_t at = text.find(placeholder); at != std::wstring::npos;
         at = text.find(placeholder, at + by.size())) {
        text.replace(at, placeholder.size(), by);
    }
    return text;
}

// Implements ICoreWebView2_4 so one vtable covers every numbered interface; which of them
// QueryInterface admits follows the configured release.
class WebView final : public Object<ICoreWebView2_4> {
 public:
    // The scenario is read when the view is made, at controller creation, so each view runs its
    // own copy.
    WebView()
        : Object("ICoreWebView2", webview_iids()),
          m_settings(make<Settings>()),
          m_steps(read_scenario()) {}

    // The numbered interfaces by the SDK release that brought each.
    static std::vector<GUID> webview_iids() {
        std::vector<GUID> iids{IID_ICoreWebView2};
        if (offers(705)) iids.push_back(IID_ICoreWebView2_2);
        if (offers(774)) iids.push_back(IID_ICoreWebView2_3);
        if (offers(902)) iids.push_back(IID_ICoreWebView2_4);
        return iids;
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        log_line(L"get_Settings");
        if (settings == nullptr) return E_POINTER;
        *settings = m_settings.get();
        m_settings->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return give_string(uri, m_source);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::wstring target = text_or_empty(uri);
        log_line(L"Navigate " + target);
        // Navigating while document-start script adds are pending, or after one failed, is logged
        // as an error but still goes on, so a test sees both the error and what follows.
        if (m_pending_adds > 0) {
            log_line(L"error Navigate while " + std::to_wstring(m_pending_adds) +
                     L" document-start script add(s) have not completed");
        }
        if (m_failed_add) log_line(L"error Navigate after a document-start script add failed");
        // An empty or null target fails only after it has been logged.
        if (target.empty()) return E_INVALIDARG;
        // The id is given out now, in call order, while the navigation itself starts from the loop
        // after Navigate has returned.
        const UINT64 id = ++m_navigation_id;
        Ref<WebView> self(this);
        Loop::get().post([self, target, id] { self->start_navigation(target, id); });
        return S_OK;
    }
    TOLVEX_UNUSED(6)
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_navigation_starting.add(handler, token, L"NavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return m_navigation_starting.remove(token, L"NavigationStarting");
    }
    TOLVEX_UNUSED(9)
    TOLVEX_UNUSED(10)
    TOLVEX_UNUSED(11)
    TOLVEX_UNUSED(12)
    TOLVEX_UNUSED(13)
    TOLVEX_UNUSED(14)
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return m_navigation_completed.add(handler, token, L"NavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return m_navigation_completed.remove(token, L"NavigationCompleted");
    }
    TOLVEX_UNUSED(17)
    TOLVEX_UNUSED(18)
    TOLVEX_UNUSED(19)
    TOLVEX_UNUSED(20)
    TOLVEX_UNUSED(21)
    TOLVEX_UNUSED(22)
    TOLVEX_UNUSED(23)
    TOLVEX_UNUSED(24)
    TOLVEX_UNUSED(25)
    TOLVEX_UNUSED(26)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        // Logs the script's length and first 40 characters, enough to tell which script was added.
        const std::wstring text = text_or_empty(script);
        log_line(L"AddScriptToExecuteOnDocumentCreated " + std::to_wstring(text.size()) + L" " +
                 text.substr(0, 40));
        // Every add is numbered, failed ones too, so setting FAIL_SCRIPT_ADD to 2 fails the second
        // add whatever happened to the first.
        const int number = ++m_script_id;
        const std::wstring id = L"script-" + std::to_wstring(number);
        const HRESULT outcome = number == options().failing_script_add ? E_FAIL : S_OK;
        // A failed script is never put in place, so no later document runs it.
        if (SUCCEEDED(outcome)) m_scripts.push_back(text);
        // The script is in place only once the add has completed, later, through the loop.
        ++m_pending_adds;
        Ref<WebView> self(this);
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // Completes 10 ms later; until then m_pending_adds counts the add for Navigate's check,
        // and a failure sets m_failed_add for every later navigation.
        Loop::get().later(10, [self, done, id, outcome] {
            --self->m_pending_adds;
            if (FAILED(outcome)) self->m_failed_add = true;
            log_line(L"ScriptAddCompleted " + id + L" " + (SUCCEEDED(outcome) ? L"ok" : L"failed"));
            // A null completion handler is allowed: the add still completes and is logged.
            if (done.get() == nullptr) return;
            Loop::get().invoke(L"AddScriptToExecuteOnDocumentCreatedCompleted", [&] {
                // The id string lives in the task's captures, so the pointer passed stays valid
                // through the call; a failed add passes a null id.
                done->Invoke(outcome, SUCCEEDED(outcome) ? id.c_str() : nullptr);
            });
        });
        return S_OK;
    }
    TOLVEX_UNUSED(28)
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        const std::wstring text = text_or_empty(script);
        // The log notes whether the last navigation had completed, which tells a test whether the
        // bridge ran against a finished document.
        log_line(L"ExecuteScript " + std::to_wstring(text.size()) + L" " + text.substr(0, 40) +
                 (m_completed ? L" after-completed" : L" before-completed"));
        if (handler != nullptr) {
            Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            // Every evaluation completes 10 ms later with the JSON result null.
            Loop::get().later(10, [done] {
                Loop::get().invoke(L"ExecuteScriptCompleted", [&] { done->Invoke(S_OK, L"null"); });
            });
        }
        // The first script executed after a navigation has completed starts the scenario 100 ms
        // later, once per view.
        if (m_completed && !m_scenario_started) {
            m_scenario_started = true;
            Ref<WebView> self(this);
            Loop::get().later(100, [self] { self->run_step(0); });
        }
        return S_OK;
    }
    TOLVEX_UNUSED(30)
    TOLVEX_UNUSED(31)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        log_line(L"PostWebMessageAsJson " + text_or_empty(json));
        return S_OK;
    }
    TOLVEX_UNUSED(33)
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_web_message.add(handler, token, L"WebMessageReceived");
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return m_web_message.remove(token, L"WebMessageReceived");
    }
    TOLVEX_UNUSED(36)
    TOLVEX_UNUSED(37)
    TOLVEX_UNUSED(38)
    TOLVEX_UNUSED(39)
    TOLVEX_UNUSED(40)
    TOLVEX_UNUSED(41)
    TOLVEX_UNUSED(42)
    TOLVEX_UNUSED(43)
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_new_window.add(handler, token, L"NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return m_new_window.remove(token, L"NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE
    add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_title_changed.add(handler, token, L"DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override {
        return m_title_changed.remove(token, L"DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
        return give_string(title, m_title);
    }
    TOLVEX_UNUSED(49)
    TOLVEX_UNUSED(50)
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        log_line(L"OpenDevToolsWindow");
        return S_OK;
    }
    TOLVEX_UNUSED(52)
    TOLVEX_UNUSED(53)
    TOLVEX_UNUSED(54)
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_resource_requested.add(handler, token, L"WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return m_resource_requested.remove(token, L"WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        const std::wstring pattern = text_or_empty(uri);
        log_line(L"AddWebResourceRequestedFilter " + pattern + L" " + std::to_wstring(context));
        // Filters for any other resource context are logged but not stored, so requests they would
        // match are never raised.
        if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
            context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT) {
            m_filters.push_back(pattern);
        }
        return S_OK;
    }
    TOLVEX_UNUSED(58)
    TOLVEX_UNUSED(59)
    TOLVEX_UNUSED(60)
    TOLVEX_UNUSED(61)
    TOLVEX_UNUSED(62)
    TOLVEX_UNUSED(63)
    TOLVEX_UNUSED(64)
    TOLVEX_UNUSED(65)
    TOLVEX_UNUSED(66)
    TOLVEX_UNUSED(67)
    TOLVEX_UNUSED(68)
    TOLVEX_UNUSED(69)
    TOLVEX_UNUSED(70)
    TOLVEX_UNUSED(71)
    TOLVEX_UNUSED(72)
    TOLVEX_UNUSED(73)
    TOLVEX_UNUSED(74)
    HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
        return m_download_starting.add(handler, token, L"DownloadStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return m_download_starting.remove(token, L"DownloadStarting");
    }

 private:
    void start_navigation(const std::wstring& target, UINT64 id) {
        // One args object is shared by all handlers, so a cancel set by any of them holds.
        auto args = make<NavigationStartingArgs>(target, id);
        log_line(L"NavigationStarting " + target + L" handlers=" +
                 std::to_wstring(m_navigation_starting.all().size()));
        // Handlers run synchronously within this loop task, each through invoke so that a nested
        // message loop is caught.
        for (const auto& handler : m_navigation_starting.all()) {
            Loop::get().invoke(L"NavigationStarting", [&] { handler->Invoke(this, args.get()); });
        }
        Ref<WebView> self(this);
        // Read only after every handler has run.
        if (args->cancelled()) {
            // Still completes, unsuccessfully, as the engine reports a cancelled navigation.
            Loop::get().later(10, [self, target, id] {
                // The source and m_completed stay as they were, since the cancelled navigation
                // never committed.
                self->complete_navigation(target, id, false, NavigationCompletedArgs::kCancelled);
            });
            return;
        }
        // The new address and m_completed false take effect before the document-started message,
        // so {navigated} and ExecuteScript see the new document.
        m_source = target;
        m_completed = false;
        // The new document runs the added scripts as it is created: the channel's transport
        // among them says so first.
        const bool transport =
            std::any_of(m_scripts.begin(), m_scripts.end(), [](const std::wstring& script) {
                // Any document-start script that contains the marker counts as the transport.
                return script.find(L"shell:document-started") != std::wstring::npos;
            });
        // Raised synchronously, before completion, since a document's start scripts run before its
        // navigation completes.
        if (transport) raise_message(target, L"shell:document-started");
        // Completes 50 ms later; m_completed is set before the completed handlers run, so a script
        // they execute counts as after-completed and can start the scenario.
        Loop::get().later(50, [self, target, id] {
            self->m_completed = true;
            self->complete_navigation(target, id, true, 0);
        });
    }

    // status is 0 on success.
    void complete_navigation(const std::wstring& target, UINT64 id, bool success,
                             COREWEBVIEW2_WEB_ERROR_STATUS status) {
        auto completed = make<NavigationCompletedArgs>(id, success, status);
        log_line(L"NavigationCompleted " + target + L" id=" + std::to_wstring(id) + L" success=" +
                 std::to_wstring(success ? 1 : 0) + L" status=" + std::to_wstring(status) +
                 L" handlers=" + std::to_wstring(m_navigation_completed.all().size()));
        for (const auto& handler : m_navigation_completed.all()) {
            Loop::get().invoke(L"NavigationCompleted",
                               [&] { handler->Invoke(this, completed.get()); });
        }
    }

    // Each step hands control to the next through next, which by default waits the given delay
    // through the loop; reaching the end logs "scenario done" and stops.
    void run_step(size_t index) {
        Ref<WebView> self(this);
        std::function<void(UINT)> next = [self, index](UINT delay) {
            Loop::get().later(delay, [self, index] { self->run_step(index + 1); });
        };
        if (index >= m_steps.size()) {
            log_line(L"scenario done");
            return;
        }
        const Step& step = m_steps[index];
        // Missing fields read as empty; {navigated} takes the address current when the step runs,
        // not when the file was read.
        auto field = [&](size_t i) {
            return i < step.fields.size() ? replaced(step.fields[i], L"{navigated}", m_source)
                                          : std::wstring();
        };
        std::wstring kind = step.kind;
        if (!kind.empty() && kind.back() == L'!') {
            // The next step follows in this same turn of the loop.
            kind.pop_back();
            // Replaces next with a direct call that ignores the delay, so after "message!" the
            // next step runs before anything posted in between.
            next = [self, index](UINT) { self->run_step(index + 1); };
        }
        if (kind == L"wait") {
            // A wait of 250 runs the next step 250 ms later; a non-numeric value waits 0.
            next(static_cast<UINT>(std::wcstoul(field(0).c_str(), nullptr, 10)));
        } else if (kind == L"message") {
            raise_message(field(0), field(1));
            // Fixed pauses: 100 ms after a message or a resource, 300 ms after a download or a
            // navigation, leaving room for what each sets off.
            next(100);
        } else if (kind == L"resource") {
            raise_resource(field(0));
            next(100);
        } else if (kind == L"download") {
            raise_download(field(0), field(1), field(2));
            next(300);
        } else if (kind == L"navigate") {
            // As a link the user follows: the navigation starts at once.
            start_navigation(field(0), ++m_navigation_id);
            // Starts at once through start_navigation, not through Navigate, so the pending-add
            // check does not apply.
            next(300);
        } else {
            // The raw kind is logged, with its "!" if any, and the scenario carries on at once.
            log_line(L"error unknown scenario step " + step.kind);
            next(0);
        }
    }

    // Logged with the handler count before delivery, so a message nobody hears still shows.
    void raise_message(const std::wstring& source, const std::wstring& text) {
        log_line(L"WebMessageReceived " + source + L" " + text + L" handlers=" +
                 std::to_wstring(m_web_message.all().size()));
        auto args = make<WebMessageArgs>(source, text);
        for (const auto& handler : m_web_message.all()) {
            Loop::get().invoke(L"WebMessageReceived", [&] { handler->Invoke(this, args.get()); });
        }
    }

    void raise_resource(const std::wstring& uri) {
        // Raised only when some stored filter matches the whole URI.
        const bool filtered =
            std::any_of(m_filters.begin(), m_filters.end(),
                        [&](const auto& pattern) { return matches(pattern, uri); });
        if (!filtered) {
            log_line(L"WebResourceRequested " + uri + L" not raised: no filter matches");
            return;
        }
        auto args = make<ResourceRequestedArgs>(uri);
        for (const auto& handler : m_resource_requested.all()) {
            Loop::get().invoke(L"WebResourceRequested", [&] { handler->Invoke(this, args.get()); });
        }
        // Without a deferral the answer is final when the handlers return, so it is logged here.
        if (!args->deferred()) args->finish();
    }

    void raise_download(const std::wstring& uri, const std::wstring& proposed,
                        const std::wstring& outcome) {
        // The operation exists from the start and reaches handlers through the args; its state
        // changes only once the decision is made.
        auto operation = make<DownloadOperation>(uri);
        auto args = make<DownloadStartingArgs>(operation, proposed);
        // Runs from the arguments themselves (or their deferral, which holds them).
        DownloadStartingArgs* decided = args.get();
        // Runs when the decision is final: a cancelled download becomes interrupted with
        // USER_CANCELED 50 ms later; otherwise the chosen path is stored and the scenario's
        // outcome applied 50 ms later.
        args->on_decided([decided, operation, uri, outcome] {
            log_line(L"DownloadStarting " + uri + L" decided cancel=" +
                     std::to_wstring(decided->cancelled() ? 1 : 0) + L" path=" + decided->path());
            if (decided->cancelled()) {
                Loop::get().later(50, [operation] {
                    operation->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                                      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
                });
                return;
            }
            operation->set_path(decided->path());
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
            // The reason is the number after the prefix "interrupted ", whose 12 characters the
            // offset skips.
            if (outcome.rfind(L"interrupted ", 0) == 0) {
                state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
                reason = static_cast<int>(std::wcstol(outcome.c_str() + 12, nullptr, 10));
            } else if (outcome != L"completed") {
                // An unknown outcome leaves the operation in progress and raises no state change.
                log_line(L"error unknown download outcome " + outcome);
                return;
            }
            Loop::get().later(50, [operation, state, reason] { operation->change(state, reason); });
        });
        log_line(L"DownloadStarting " + uri + L" proposed=" + proposed + L" handlers=" +
                 std::to_wstring(m_download_starting.all().size()));
        // Handlers may change the cancel flag and the path, or take a deferral to decide later.
        for (const auto& handler : m_download_starting.all()) {
            Loop::get().invoke(L"DownloadStarting", [&] { handler->Invoke(this, args.get()); });
        }
        // Without a deferral the decision is what the handlers left behind when they returned.
        if (!args->deferred()) args->decide();
    }

    Ref<Settings> m_settings;
    std::vector<Step> m_steps;
    // The current document's address, changed only by a navigation that was not cancelled.
    std::wstring m_source = L"about:blank";
    std::wstring m_title = L"Tolvex";
    std::vector<std::wstring> m_filters;
    UINT64 m_navigation_id = 0;
    int m_script_id = 0;
    // Adds not yet completed; Navigate reports an error while any remain.
    int m_pending_adds = 0;
    bool m_failed_add = false;
    std::vector<std::wstring> m_scripts;  // the document-start scripts in place
    // True from a navigation's completion until the next one starts; ExecuteScript reads it.
    bool m_completed = false;
    // Keeps the scenario from starting a second time.
    bool m_scenario_started = false;
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_web_message;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> m_title_changed;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resource_requested;
    Handlers<ICoreWebView2DownloadStartingEventHandler> m_download_starting;
};

// Left, top, right and bottom separated by spaces.
std::wstring rect_text(const RECT& r) {
    return std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
           std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom);
}

// Logs what the backend tells the view about visibility, bounds, focus and closing; only
// get_CoreWebView2 hands anything back.
class Controller final : public Object<ICoreWebView2Controller> {
 public:
    Controller(HWND parent, Ref<WebView> webview)
        : Object("ICoreWebView2Controller", {IID_ICoreWebView2Controller}),
          m_parent(parent),
          m_webview(std::move(webview)) {}
    TOLVEX_UNUSED(3)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        log_line(L"put_IsVisible " + std::to_wstring(visible ? 1 : 0));
        return S_OK;
    }
    TOLVEX_UNUSED(5)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // The parent's client rectangle is logged beside the bounds, so a test can check that the
        // view fills the window.
        RECT client{};
        GetClientRect(m_parent, &client);
        log_line(L"put_Bounds " + rect_text(bounds) + L" client " + rect_text(client));
        return S_OK;
    }
    TOLVEX_UNUSED(7)
    TOLVEX_UNUSED(8)
    TOLVEX_UNUSED(9)
    TOLVEX_UNUSED(10)
    TOLVEX_UNUSED(11)
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        log_line(L"MoveFocus " + std::to_wstring(reason));
        return S_OK;
    }
    TOLVEX_UNUSED(13)
    TOLVEX_UNUSED(14)
    TOLVEX_UNUSED(15)
    TOLVEX_UNUSED(16)
    TOLVEX_UNUSED(17)
    TOLVEX_UNUSED(18)
    TOLVEX_UNUSED(19)
    TOLVEX_UNUSED(20)
    TOLVEX_UNUSED(21)
    TOLVEX_UNUSED(22)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        log_line(L"NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        log_line(L"Controller Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
        // Each call returns the same view with a new reference for the caller.
        if (webview == nullptr) return E_POINTER;
        *webview = m_webview.get();
        m_webview->AddRef();
        return S_OK;
    }

 private:
    HWND m_parent;
    Ref<WebView> m_webview;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
    Environment() : Object("ICoreWebView2Environment", {IID_ICoreWebView2Environment}) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // Logs whether the parent is a window, its title and its client size before checking any
        // argument, so a rejected call is still traced.
        wchar_t title[256] = L"";
        GetWindowTextW(parent, title, 256);
        RECT client{};
        GetClientRect(parent, &client);
        log_line(L"CreateCoreWebView2Controller window=" +
                 std::to_wstring(IsWindow(parent) ? 1 : 0) + L" title=" + title + L" client " +
                 rect_text(client));
        if (handler == nullptr) return E_POINTER;
        if (!IsWindow(parent)) return E_INVALIDARG;
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        const auto& failures = options().controller_failures;
        // m_creations counts every attempt, failed or not; with one code in the list, the first
        // creation fails with it and the second succeeds.
        if (m_creations < failures.size()) {
            const HRESULT failure = failures[m_creations++];
            wchar_t code[16];
            // Eight upper-case hex digits for the log line.
            std::swprintf(code, 16, L"0x%08X", static_cast<unsigned>(failure));
            log_line(std::wstring(L"CreateCoreWebView2Controller fails with ") + code);
            // Even a failure completes through the loop, after this call returns, with a null
            // controller.
            Loop::get().post([done, failure] {
                Loop::get().invoke(L"CreateCoreWebView2ControllerCompleted",
                                   [&] { done->Invoke(failure, nullptr); });
            });
            return S_OK;
        }
        ++m_creations;
        // Each successful creation gets its own view, with fresh settings and a freshly read
        // scenario.
        auto webview = make<WebView>();
        auto controller = make<Controller>(parent, webview);
        // Posted, so the controller reaches the backend only after this call has returned.
        Loop::get().post([done, controller] {
            Loop::get().invoke(L"CreateCoreWebView2ControllerCompleted",
                               [&] { done->Invoke(S_OK, controller.get()); });
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        // Reads the whole stream to count its bytes; head keeps only the first 32 for the log.
        size_t bytes = 0;
        std::string head;
        if (content != nullptr) {
            char buffer[8192];
            ULONG read = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
                if (head.size() < 32) head.append(buffer, std::min<size_t>(read, 32 - head.size()));
                bytes += read;
            }
        }
        // Logged before the out pointer is checked.
        log_line(L"CreateWebResourceResponse " + std::to_wstring(status) + L" " +
                 std::to_wstring(bytes) + L" reason=" + text_or_empty(reason) + L" headers=" +
                 text_or_empty(headers) + L" head=" + from_utf8(head));
        if (response == nullptr) return E_POINTER;
        // The response keeps only the status and byte count; reason and headers appear only in the
        // log.
        auto made = make<Response>(status, bytes);
        *response = made.get();
        made->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return give_string(version, L"120.0.0.0 (fake)");
    }

 private:
    // Attempts so far, used as the index into the failure list.
    size_t m_creations = 0;
};

// What the entry hands to the completion handler: an object that the caller must query for the
// environment interface, as the engine's own loader does, before using it as one.
class Handover final : public Object<ICoreWebView2Environment> {
 public:
    // Its own identifier list is empty, so apart from IUnknown it answers only by passing the
    // environment query on.
    explicit Handover(Ref<Environment> environment)
        : Object("the environment handed over, unqueried", {}),
          m_environment(std::move(environment)) {}
    // The query returns the inner Environment, a different object, so a backend that uses the
    // handed object without querying calls these stubs and leaves unexpected lines in the log.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out != nullptr && same_iid(iid, IID_ICoreWebView2Environment)) {
            log_line(L"environment queried for its interface");
            return m_environment->QueryInterface(iid, out);
        }
        return Object::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return unexpected(3);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override {
        return unexpected(4);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return unexpected(5); }

 private:
    Ref<Environment> m_environment;
};

// Both entries end here: the calling thread becomes the UI thread, the entry name and data folder
// are logged, and the environment reaches the handler through a completion posted to the loop.
HRESULT start(const char* entry, PCWSTR data_folder,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Started before anything is posted, so the loop window exists on this thread first.
    Loop::get().start();
    log_line(from_utf8(entry) + L" " + text_or_empty(data_folder));
    if (handler == nullptr) return E_POINTER;
    auto made = make<Handover>(make<Environment>());
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    Loop::get().post([done, made] {
        Loop::get().invoke(L"CreateCoreWebView2EnvironmentCompleted",
                           [&] { done->Invoke(S_OK, made.get()); });
    });
    return S_OK;
}

}  // namespace

// The client library's entry.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool always_true, int runtime_type, PCWSTR data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Logs the raw arguments so a test can check what the backend passed; options only as null or
    // set.
    log_line(L"entry arguments " + std::to_wstring(always_true ? 1 : 0) + L" " +
             std::to_wstring(runtime_type) + L" options=" +
             std::wstring(options == nullptr ? L"null" : L"set"));
    return start("CreateWebViewEnvironmentWithOptionsInternal", data_folder, handler);
}

// The loader library's entry, so that a copy named WebView2Loader.dll can stand beside a program.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // A null browser folder is logged as the word null.
    log_line(L"entry arguments browser=" +
             std::wstring(browser_folder == nullptr ? L"null" : browser_folder) + L" options=" +
             std::wstring(options == nullptr ? L"null" : L"set"));
    return start("CreateCoreWebView2EnvironmentWithOptions", data_folder, handler);
}
