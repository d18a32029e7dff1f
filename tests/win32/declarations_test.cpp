// Checks our COM declarations against the engine's published layout: the vtable slot of every
// method the backend calls and every interface identifier, plus the pure helpers of the runtime
// lookup. A wrong slot calls the wrong engine method at run time with no error, so this is the
// only place such a mistake shows before a real machine.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime_loader.hpp"
#include "webview2.hpp"

namespace {

using namespace shell::win32;

// Counts every failed check across all the check functions; main turns any nonzero count into exit
// status 1, so one run reports every mismatch instead of stopping at the first.
int g_failures = 0;

// Records one failure and prints it to standard error without stopping, so the checks after it
// still run.
void fail(const std::string& what) {
    ++g_failures;
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

// g++ (Itanium ABI, mingw-w64 included) stores a pointer to a virtual member function as
// 1 + the byte offset of its vtable entry; a non-virtual one is an even address.
template <typename Member>
long slot_of(Member member) {
    // A pointer to member function is two words here: the first holds the function address or the
    // encoded vtable offset, the second the adjustment for this. Only the first word is read, so
    // this assert stops the build if the layout differs.
    static_assert(sizeof(Member) == 2 * sizeof(void*), "unexpected member pointer layout");
    std::uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    // An even first word is a plain function address, so the member is not virtual; -1 never
    // equals an expected slot, so check_slots reports it.
    if ((raw & 1U) == 0) return -1;
    // With 8-byte pointers a method in slot 3 is stored as 1 + 24 = 25, and (25 - 1) / 8 gives
    // back 3; QueryInterface, AddRef and Release take slots 0 to 2.
    return static_cast<long>((raw - 1) / sizeof(void*));
}

// One row of the slot table: the two names serve only the failure message, expected is the
// engine's published slot, and actual is computed from our declaration when the table is built.
struct SlotCase {
    const char* interface_name;
    const char* method;
    long expected;
    long actual;
};

// Stringizes the interface and method names for the message and takes the member pointer, so every
// actual slot is computed during static initialization, before main runs.
#define TOLVEX_SLOT(Interface, method, slot) \
    { #Interface, #method, slot, slot_of(&Interface::method) }

// Placeholder methods named unused_N are listed because an unused slot still takes a vtable entry:
// dropping or doubling one shifts every later method by one. A method inherited by a numbered
// interface keeps its base slot, as the Navigate row on ICoreWebView2_4 checks with 5.
const SlotCase kSlots[] = {
    TOLVEX_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
    TOLVEX_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
    TOLVEX_SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
    TOLVEX_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
    TOLVEX_SLOT(ICoreWebView2Controller, put_Bounds, 6),
    TOLVEX_SLOT(ICoreWebView2Controller, MoveFocus, 12),
    TOLVEX_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
    TOLVEX_SLOT(ICoreWebView2Controller, Close, 24),
    TOLVEX_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
    TOLVEX_SLOT(ICoreWebView2, get_Settings, 3),
    TOLVEX_SLOT(ICoreWebView2, get_Source, 4),
    TOLVEX_SLOT(ICoreWebView2, Navigate, 5),
    TOLVEX_SLOT(ICoreWebView2, add_NavigationStarting, 7),
    TOLVEX_SLOT(ICoreWebView2, remove_NavigationStarting, 8),
    TOLVEX_SLOT(ICoreWebView2, add_NavigationCompleted, 15),
    TOLVEX_SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
    TOLVEX_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
    TOLVEX_SLOT(ICoreWebView2, ExecuteScript, 29),
    TOLVEX_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
    TOLVEX_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
    TOLVEX_SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
    TOLVEX_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
    TOLVEX_SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
    TOLVEX_SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
    TOLVEX_SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
    TOLVEX_SLOT(ICoreWebView2, get_DocumentTitle, 48),
    TOLVEX_SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
    TOLVEX_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
    TOLVEX_SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
    TOLVEX_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
    // The last own slot of ICoreWebView2 and the first of each numbered interface pin the
    // placeholders in between.
    TOLVEX_SLOT(ICoreWebView2, unused_60, 60),
    TOLVEX_SLOT(ICoreWebView2_2, unused_61, 61),
    TOLVEX_SLOT(ICoreWebView2_2, unused_67, 67),
    TOLVEX_SLOT(ICoreWebView2_3, unused_68, 68),
    TOLVEX_SLOT(ICoreWebView2_3, unused_72, 72),
    TOLVEX_SLOT(ICoreWebView2_4, unused_73, 73),
    TOLVEX_SLOT(ICoreWebView2_4, add_DownloadStarting, 75),
    TOLVEX_SLOT(ICoreWebView2_4, remove_DownloadStarting, 76),
    TOLVEX_SLOT(ICoreWebView2_4, Navigate, 5),
    TOLVEX_SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
    TOLVEX_SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
    TOLVEX_SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
    TOLVEX_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
    TOLVEX_SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
    TOLVEX_SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
    TOLVEX_SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
    TOLVEX_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
    TOLVEX_SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
    TOLVEX_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
    TOLVEX_SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
    TOLVEX_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
    TOLVEX_SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
    TOLVEX_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
    TOLVEX_SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
    TOLVEX_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
    TOLVEX_SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
    TOLVEX_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
    TOLVEX_SLOT(ICoreWebView2Settings2, get_UserAgent, 21),
    TOLVEX_SLOT(ICoreWebView2Settings2, put_UserAgent, 22),
    TOLVEX_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
    TOLVEX_SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
    TOLVEX_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
    TOLVEX_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4),
    TOLVEX_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral, 9),
    TOLVEX_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),
    TOLVEX_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
    TOLVEX_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
    TOLVEX_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
    TOLVEX_SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, 3),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, get_Cancel, 4),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel, 5),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath, 6),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, 7),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, get_Handled, 8),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled, 9),
    TOLVEX_SLOT(ICoreWebView2DownloadStartingEventArgs, GetDeferral, 10),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, add_StateChanged, 7),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, remove_StateChanged, 8),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_Uri, 9),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_ContentDisposition, 10),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_MimeType, 11),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_TotalBytesToReceive, 12),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_BytesReceived, 13),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_EstimatedEndTime, 14),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_ResultFilePath, 15),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_State, 16),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_InterruptReason, 17),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, Cancel, 18),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, Pause, 19),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, Resume, 20),
    TOLVEX_SLOT(ICoreWebView2DownloadOperation, get_CanResume, 21),
    TOLVEX_SLOT(ICoreWebView2StateChangedEventHandler, Invoke, 3),
    TOLVEX_SLOT(ICoreWebView2Deferral, Complete, 3),
    // IUnknown itself stays first in every interface.
    TOLVEX_SLOT(ICoreWebView2_4, AddRef, 1),
    TOLVEX_SLOT(ICoreWebView2Settings2, Release, 2),
};

#undef TOLVEX_SLOT

// Compares each row's computed slot with the expected one and reports every mismatch with both
// numbers and the qualified method name.
void check_slots() {
    for (const SlotCase& c : kSlots) {
        if (c.actual != c.expected) {
            fail(std::string("slot of ") + c.interface_name + "::" + c.method + ": expected " +
                 std::to_string(c.expected) + ", declared at " + std::to_string(c.actual));
        }
    }
}

// One row of the identifier table: iid points at the declared constant, and text is written in the
// same form guid_text produces, upper-case hex with dashes and no braces.
struct IidCase {
    const char* name;
    const GUID* iid;
    std::string_view text;  // as the engine's reference writes it
};

// Pastes IID_ before the interface name, so each row needs a declared constant of exactly that
// name; a missing one fails the build rather than the run.
#define TOLVEX_IID(Interface, text) \
    { #Interface, &IID_##Interface, text }

// Each interface the backend queries for or implements has one row here.
const IidCase kIids[] = {
    TOLVEX_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"),
    TOLVEX_IID(ICoreWebView2Environment, "B96D755E-0319-4E92-A296-23436F46A1FC"),
    TOLVEX_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C"),
    TOLVEX_IID(ICoreWebView2Controller, "4D00C0D1-9434-4EB6-8078-8697A560334F"),
    TOLVEX_IID(ICoreWebView2, "76ECEACB-0462-4D94-AC83-423A6793775E"),
    TOLVEX_IID(ICoreWebView2_2, "9E8F0CF8-E670-4B5E-B2BC-73E061E3184C"),
    TOLVEX_IID(ICoreWebView2_3, "A0D6DF20-3B92-416D-AA0C-437A9C727857"),
    TOLVEX_IID(ICoreWebView2_4, "20D02D59-6DF2-42DC-BD06-F98A694B1302"),
    TOLVEX_IID(ICoreWebView2Settings, "E562E4F0-D7FA-43AC-8D71-C05150499F00"),
    TOLVEX_IID(ICoreWebView2Settings2, "EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A"),
    TOLVEX_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               "B99369F3-9B11-47B5-BC6F-8E7895FCEA17"),
    TOLVEX_IID(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-CC67-4BCA-9923-137112F4C4CC"),
    TOLVEX_IID(ICoreWebView2NavigationStartingEventHandler, "9ADBE429-F36D-432B-9DDC-F8881FBD76E3"),
    TOLVEX_IID(ICoreWebView2NavigationStartingEventArgs, "5B495469-E119-438A-9B18-7604F25F2E49"),
    TOLVEX_IID(ICoreWebView2NavigationCompletedEventHandler,
               "D33A35BF-1C49-4F98-93AB-006E0533FE1C"),
    TOLVEX_IID(ICoreWebView2NavigationCompletedEventArgs, "30D68B7D-20D9-4752-A9CA-EC8448FBB5C1"),
    TOLVEX_IID(ICoreWebView2NewWindowRequestedEventHandler, "D4C185FE-C81C-4989-97AF-2D3FA7AB5651"),
    TOLVEX_IID(ICoreWebView2NewWindowRequestedEventArgs, "34ACB11C-FC37-4418-9132-F9C21D1EAFB9"),
    TOLVEX_IID(ICoreWebView2WebMessageReceivedEventHandler, "57213F19-00E6-49FA-8E07-898EA01ECBD2"),
    TOLVEX_IID(ICoreWebView2WebMessageReceivedEventArgs, "0F99A40C-E962-4207-9E92-E3D542EFF849"),
    TOLVEX_IID(ICoreWebView2WebResourceRequestedEventHandler,
               "AB00B74C-15F1-4646-80E8-E76341D25D71"),
    TOLVEX_IID(ICoreWebView2WebResourceRequestedEventArgs, "453E667F-12C7-49D4-BE6D-DDBE7956F57A"),
    TOLVEX_IID(ICoreWebView2WebResourceRequest, "97055CD4-512C-4264-8B5F-E3F446CEA6A5"),
    TOLVEX_IID(ICoreWebView2WebResourceResponse, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9"),
    TOLVEX_IID(ICoreWebView2DownloadStartingEventHandler, "EFEDC989-C396-41CA-83F7-07F845A55724"),
    TOLVEX_IID(ICoreWebView2DownloadStartingEventArgs, "E99BBE21-43E9-4544-A732-282764EAFA60"),
    TOLVEX_IID(ICoreWebView2DownloadOperation, "3D6B6CF2-AFE1-44C7-A995-C65117714336"),
    TOLVEX_IID(ICoreWebView2StateChangedEventHandler, "81336594-7EDE-4BA9-BF71-ACF0A95B58DD"),
    TOLVEX_IID(ICoreWebView2Deferral, "C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0"),
};

#undef TOLVEX_IID

// Formats a GUID as groups of 8, 4, 4, 4 and 12 upper-case hex digits with no braces: the first
// two bytes of Data4 make the fourth group and the other six the fifth. The 40-character buffer
// holds the 36 characters and the terminator.
std::string guid_text(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// First compares each declared identifier with its text, then looks for any identifier declared
// twice in the table.
void check_iids() {
    for (const IidCase& c : kIids) {
        const std::string declared = guid_text(*c.iid);
        if (declared != c.text) {
            fail(std::string("IID of ") + c.name + ": expected " + std::string(c.text) +
                 ", declared " + declared);
        }
    }
    // Two interfaces sharing an identifier would make QueryInterface answer the wrong one.
    for (const IidCase& a : kIids) {
        for (const IidCase& b : kIids) {
            // Comparing the rows' addresses takes each unordered pair once and never a row with
            // itself; memcmp compares all 16 bytes of the two identifiers.
            if (&a < &b && std::memcmp(a.iid, b.iid, sizeof(GUID)) == 0) {
                fail(std::string("IID of ") + a.name + " repeats that of " + b.name);
            }
        }
    }
}

// Anything stored in an interface would shift what the engine sees behind the vtable pointer.
void check_shapes() {
    // The token is passed by value to the engine's remove methods, so its size must match the
    // engine's 64-bit value.
    static_assert(sizeof(EventRegistrationToken) == 8);
    // One pointer in size means the interface holds nothing but its vtable pointer, which is all
    // the engine expects behind it.
    static_assert(sizeof(ICoreWebView2_4) == sizeof(void*));
    static_assert(sizeof(ICoreWebView2Settings2) == sizeof(void*));
    // A virtual destructor would add entries to the vtable and push every later method out of its
    // published slot.
    static_assert(!std::has_virtual_destructor_v<ICoreWebView2_4>);
    static_assert(!std::has_virtual_destructor_v<ICoreWebView2Controller>);
    static_assert(!std::has_virtual_destructor_v<ICoreWebView2DownloadOperation>);
    // Each numbered interface must derive from its base, so its own slots continue after the
    // base's last one and one pointer serves as both.
    static_assert(std::is_base_of_v<ICoreWebView2, ICoreWebView2_4>);
    static_assert(std::is_base_of_v<ICoreWebView2Settings, ICoreWebView2Settings2>);
}

// is_installed_version decides from a version string whether a runtime counts as present. The
// cases fix its rules: one to four dot-separated groups of ASCII digits, no empty group, no white
// space, and an all-zero value, padded or short, counts as absent.
void check_installed_version() {
    struct Case {
        std::wstring_view presence;
        bool installed;
        const char* why;
    };
    const Case kCases[] = {
        {L"120.0.2210.91", true, "an ordinary four-part version"},
        {L"1", true, "a single number is still a version"},
        {L"0.0.0.1", true, "only all zeros means removed"},
        {L"", false, "empty: the value an uninstall can leave"},
        {L"0.0.0.0", false, "all zeros: the value an uninstall can leave"},
        {L"0", false, "all zeros in short form"},
        {L"00.000.0.0", false, "all zeros with padding"},
        {L"1.2.3.4.5", false, "more than four parts"},
        {L"120..1.2", false, "an empty part"},
        {L"120.0.1.", false, "a trailing dot"},
        {L".120", false, "a leading dot"},
        {L" 120.0.0.0", false, "white space is not part of a version"},
        {L"120.0.0.0 ", false, "nor trailing white space"},
        {L"v120", false, "letters"},
        {L"120.0.0.\x0661", false, "a non-ASCII digit"},
    };
    // Any case whose answer differs is reported with its reason, and the loop goes on with the
    // next case.
    for (const Case& c : kCases) {
        if (is_installed_version(c.presence) != c.installed) {
            fail(std::string("is_installed_version: ") + c.why);
        }
    }
}

// client_library_path appends the fixed subpath under EBWebView to a runtime folder.
void check_client_library_path() {
    struct Case {
        std::wstring_view folder;
        std::wstring_view path;
        const char* why;
    };
    // Every trailing separator, backslash or slash alike, is trimmed to exactly one before the
    // subpath, while the two leading backslashes of a network folder stay.
    const Case kCases[] = {
        {L"C:\\Runtime\\120.0.0.0",
         L"C:\\Runtime\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", "plain folder"},
        {L"C:\\Runtime\\120.0.0.0\\",
         L"C:\\Runtime\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
         "a trailing backslash is not doubled"},
        {L"C:\\Runtime\\120.0.0.0\\\\/",
         L"C:\\Runtime\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
         "every trailing separator goes"},
        {L"\\\\server\\share\\rt",
         L"\\\\server\\share\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
         "a network folder keeps its leading separators"},
    };
    for (const Case& c : kCases) {
        if (client_library_path(c.folder) != c.path) {
            fail(std::string("client_library_path: ") + c.why);
        }
    }
}

}  // namespace

// Runs every check in turn; the slot and identifier tables were already built before main, so only
// the comparisons happen here.
int main() {
    check_slots();
    check_iids();
    check_shapes();
    check_installed_version();
    check_client_library_path();
    // Any failure makes the exit status 1, which the test runner reads as a failed test.
    if (g_failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    // Printed only when every check passed.
    std::printf("declarations match the engine's layout\n");
    return 0;
}
