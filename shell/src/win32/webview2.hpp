/*
 * Declares, by hand, the COM interfaces and IIDs through which the backend drives the embedded web
 * engine. Completion and event handler interfaces are implemented by the backend and passed to the
 * engine. Argument and engine-object interfaces come from the engine and are only called. Control
 * runs from the environment, delivered to its completion handler, through
 * CreateCoreWebView2Controller to the controller. From the controller, get_CoreWebView2 gives the
 * webview, and the webview gives settings, event registration, navigation and script. Each add_X
 * returns an EventRegistrationToken that its remove_X takes back. The IID constants let handler
 * implementations answer QueryInterface and let callers reach newer interfaces.
 */
#pragma once

// Our own declarations of the web engine's COM interfaces, limited to what the backend calls.
//
// Layout is the contract: a vtable slot is the only thing the engine sees, so every interface
// declares each slot up to the last one we use, in order, and slots we never call keep their
// place under an `unused_<slot>` name (they are never called; their arguments do not matter).
// No virtual destructor, no overloads, no data members: any of those would shift the slots.
// Slots count IUnknown's three methods as 0-2. Every `remove_X` directly follows its `add_X`.
//
// Strings handed out by the engine (`LPWSTR*`) are CoTaskMemAlloc'ed and freed by the caller
// with CoTaskMemFree; strings handed in live only for the call. Every callback runs on the UI
// thread, through its message loop, and must not let an exception escape.

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

// COM objects release themselves; an interface never has a virtual destructor, which would also
// shift every slot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace shell::win32 {

// Engine enumerations travel as 32-bit ints.
using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;
// A resource context as AddWebResourceRequestedFilter takes it and get_ResourceContext reports it;
// the int crosses to the engine unchanged, so each constant must equal the engine's own numbering.
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0;
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1;
inline constexpr COREWEBVIEW2_WEB_RESOURCE_CONTEXT COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8;

using COREWEBVIEW2_DOWNLOAD_STATE = int;
// Read through ICoreWebView2DownloadOperation::get_State, typically from the handler registered
// with add_StateChanged; the values cross unchanged and must match the engine's numbering.
inline constexpr COREWEBVIEW2_DOWNLOAD_STATE COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0;
inline constexpr COREWEBVIEW2_DOWNLOAD_STATE COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1;
inline constexpr COREWEBVIEW2_DOWNLOAD_STATE COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2;

using COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON = int;
// Read through get_InterruptReason; NONE is the value for a download that nothing interrupted.
inline constexpr COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE = 0;
// What put_Cancel(TRUE) on a starting download leads to.
inline constexpr COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 26;

using COREWEBVIEW2_MOVE_FOCUS_REASON = int;
// The reason handed to ICoreWebView2Controller::MoveFocus when the backend moves focus into the
// webview from code.
inline constexpr COREWEBVIEW2_MOVE_FOCUS_REASON COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0;

using COREWEBVIEW2_WEB_ERROR_STATUS = int;

// Passed around only, never called through.
using ICoreWebView2HttpRequestHeaders = IUnknown;
using ICoreWebView2WindowFeatures = IUnknown;

// Forward declarations let the handler and argument interfaces below take pointers to engine
// objects that are defined further down; an incomplete type is enough for a pointer parameter.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// Completion handlers, implemented by the backend.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Invoke sits in slot 3, right after IUnknown. result carries the creation outcome as an
    // HRESULT alongside the environment pointer, so the two are read together.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Environment* environment) noexcept = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // Delivers the controller made by ICoreWebView2Environment::CreateCoreWebView2Controller, the
    // step that follows the environment's own completion.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Controller* controller) noexcept = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    // id is what RemoveScriptToExecuteOnDocumentCreated would take to remove the script again;
    // that method stays unused in slot 28.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) noexcept = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    // result_json is the script's completion value serialized as JSON text, to be parsed or copied
    // before the call returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_json) noexcept = 0;
};

// Event arguments, implemented by the engine.

struct ICoreWebView2Deferral : IUnknown {
    // Obtained through GetDeferral on event args. Calling Complete tells the engine that the
    // deferred event has been handled, so a handler can return first and finish later.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // get_Uri hands out an allocated string that the caller frees; CoTaskString::put is the slot
    // that receives such strings.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;     // 5
    virtual HRESULT STDMETHODCALLTYPE                                        // 6
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;      // 7
    // put_Cancel(TRUE) from the NavigationStarting handler stops this navigation before it loads.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;       // 8
    // The id links this event to the NavigationCompleted event of the same navigation, read there
    // through get_NavigationId in slot 5.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 9
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // get_IsSuccess is FALSE for a failed navigation, and get_WebErrorStatus then gives the
    // engine's error status as a plain int.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE                                    // 4
    get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 5
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // put_Handled(TRUE) keeps the engine from opening a window of its own, and put_NewWindow
    // offers it a webview to use instead. GetDeferral lets that decision wait beyond the handler.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                           // 3
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;       // 4
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;      // 5
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;                      // 6
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;                     // 7
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;               // 8
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE                                                     // 10
    get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // get_Source is the URI of the document that posted the message. TryGetWebMessageAsString
    // fails when the page posted something other than a string, while get_WebMessageAsJson returns
    // the message as JSON text.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;      // 4
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    // Only get_Uri, get_Method and get_Headers are called. The unused stubs in slots 4 and 6 to 8
    // keep get_Method at 5 and get_Headers at 9.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;        // 3
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                  // 4
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;                  // 6
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;                  // 7
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;                  // 8
    virtual HRESULT STDMETHODCALLTYPE                                  // 9
    get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Made by ICoreWebView2Environment::CreateWebResourceResponse and handed back through
// put_Response; the backend never calls into it.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    // A WebResourceRequested handler reads the request through get_Request and can answer it by
    // passing a response from ICoreWebView2Environment::CreateWebResourceResponse to put_Response;
    // GetDeferral lets that answer come later.
    virtual HRESULT STDMETHODCALLTYPE  // 3
    get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE  // 4
    get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE  // 5
    put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 6
    // The context of this request, to be compared against the COREWEBVIEW2_WEB_RESOURCE_CONTEXT
    // constants above.
    virtual HRESULT STDMETHODCALLTYPE                                                     // 7
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

struct ICoreWebView2StateChangedEventHandler : IUnknown {
    // Registered through ICoreWebView2DownloadOperation::add_StateChanged. args is typed as
    // IUnknown and never called through, so the handler reads the new state from sender.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender,
                                             IUnknown* args) noexcept = 0;
};

struct ICoreWebView2DownloadOperation : IUnknown {
    // Slots 3 to 6 hold two add/remove pairs that the backend never registers; declaring them
    // keeps add_StateChanged at 7.
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;  // 3 add_BytesReceivedChanged
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;  // 5 add_EstimatedEndTimeChanged
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE                  // 7
    add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                               // 9
    // get_ContentDisposition and get_MimeType report the response headers that the download came
    // with, as allocated strings freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) = 0;              // 10
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) = 0;                        // 11
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) = 0;              // 12
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) = 0;                    // 13
    virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) = 0;                // 14
    // get_ResultFilePath gives the file the download is written to, which may differ from any path
    // requested when the download started.
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;                   // 15
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) = 0;      // 16
    virtual HRESULT STDMETHODCALLTYPE                                                         // 17
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) = 0;
    // Cancel, Pause and Resume act on the running download. get_CanResume reports whether Resume
    // can continue an interrupted one.
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;                    // 18
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;                     // 19
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;                    // 20
    virtual HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) = 0;  // 21
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    // The DownloadStarting handler gets the operation here so that it can follow its state. It can
    // also stop the download with put_Cancel(TRUE) or choose its file with put_ResultFilePath.
    virtual HRESULT STDMETHODCALLTYPE  // 3
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;                       // 4
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;                        // 5
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;               // 6
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;               // 7
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;                     // 8
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;                      // 9
    // GetDeferral lets the handler settle cancel, path and handled after it has returned.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 10
};

// Event handlers, implemented by the backend.

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    // Registered with add_NavigationStarting in slot 7; the token it returns goes back to
    // remove_NavigationStarting in slot 8.
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) noexcept = 0;
};

// Registered with add_NavigationCompleted in slot 15 and removed through slot 16.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) noexcept = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    // Registered with add_NewWindowRequested in slot 44; args carries put_Handled and
    // put_NewWindow for the decision.
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) noexcept = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    // Registered with add_WebMessageReceived in slot 34; it receives what the page posts toward
    // the host.
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) noexcept = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    // Registered with add_WebResourceRequested in slot 55, and fires only for requests that match
    // a filter.
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) noexcept = 0;
};

// `args` carries nothing; read the title with ICoreWebView2::get_DocumentTitle. Its IID is not
// in our table, so QueryInterface on it answers only IUnknown.
struct ICoreWebView2DocumentTitleChangedEventHandler : IUnknown {
    // Registered with add_DocumentTitleChanged in slot 46.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) noexcept = 0;
};

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    // Registered with add_DownloadStarting, which exists only on ICoreWebView2_4, not on
    // ICoreWebView2.
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) noexcept = 0;
};

// Engine objects.

struct ICoreWebView2Settings : IUnknown {
    // Every setting is a get/put pair in consecutive slots, getter first, so each put_X lands one
    // slot after its get_X and the pairs run from 3 to 20 without gaps.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;                 // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;                  // 4
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;             // 5
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;              // 6
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;   // 8
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;              // 9
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;               // 10
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;              // 11
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;               // 12
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;   // 13
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;    // 14
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;           // 15
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;            // 16
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;            // 17
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;             // 18
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;       // 19
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;        // 20
};

// Reached from ICoreWebView2Settings through QueryInterface.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    // Settings2 continues the vtable of ICoreWebView2Settings, so its slots start at 21.
    // put_UserAgent replaces the user agent string that the webview sends.
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* user_agent) = 0;  // 21
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;  // 22
};

struct ICoreWebView2 : IUnknown {
    // get_Settings returns the base settings object; reaching ICoreWebView2Settings2 from it takes
    // a QueryInterface with IID_ICoreWebView2Settings2.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
    // Navigate starts loading uri, and its progress arrives through the NavigationStarting and
    // NavigationCompleted events.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;  // 6 NavigateToString
    virtual HRESULT STDMETHODCALLTYPE                  // 7
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;   // 9 ContentLoading
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;  // 11 SourceChanged
    virtual HRESULT STDMETHODCALLTYPE unused_12() = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;  // 13 HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE                   // 15
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;  // 17 FrameNavigationStarting
    virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;  // 18
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;  // 19 FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;  // 20
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;  // 21 ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;  // 22
    virtual HRESULT STDMETHODCALLTYPE unused_23() = 0;  // 23 PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE unused_24() = 0;  // 24
    virtual HRESULT STDMETHODCALLTYPE unused_25() = 0;  // 25 ProcessFailed
    virtual HRESULT STDMETHODCALLTYPE unused_26() = 0;  // 26
    // script is added to each document created after this call, and runs before the page's own
    // scripts. The handler receives the outcome and the script's id.
    virtual HRESULT STDMETHODCALLTYPE                   // 27
    AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_28() = 0;  // 28 RemoveScriptToExecuteOnDocumentCreated
    // ExecuteScript runs script in the current document, and the handler receives its result as
    // JSON.
    virtual HRESULT STDMETHODCALLTYPE                   // 29
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_30() = 0;                         // 30 CapturePreview
    virtual HRESULT STDMETHODCALLTYPE unused_31() = 0;                         // 31 Reload
    // PostWebMessageAsJson sends json to the page; messages travelling the other way arrive
    // through WebMessageReceived in slot 34.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
    virtual HRESULT STDMETHODCALLTYPE unused_33() = 0;  // 33 PostWebMessageAsString
    virtual HRESULT STDMETHODCALLTYPE                   // 34
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    // Slots 36 to 43 are never called and carry no name. Only their count matters, because it
    // places add_NewWindowRequested at 44.
    virtual HRESULT STDMETHODCALLTYPE unused_36() = 0;  // 36
    virtual HRESULT STDMETHODCALLTYPE unused_37() = 0;  // 37
    virtual HRESULT STDMETHODCALLTYPE unused_38() = 0;  // 38
    virtual HRESULT STDMETHODCALLTYPE unused_39() = 0;  // 39
    virtual HRESULT STDMETHODCALLTYPE unused_40() = 0;  // 40
    virtual HRESULT STDMETHODCALLTYPE unused_41() = 0;  // 41
    virtual HRESULT STDMETHODCALLTYPE unused_42() = 0;  // 42
    virtual HRESULT STDMETHODCALLTYPE unused_43() = 0;  // 43
    virtual HRESULT STDMETHODCALLTYPE                   // 44
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE  // 46
    add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    // get_DocumentTitle hands out an allocated copy of the current title, which the caller frees.
    // DocumentTitleChanged handlers read the new title here.
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;  // 48
    virtual HRESULT STDMETHODCALLTYPE unused_49() = 0;                       // 49
    virtual HRESULT STDMETHODCALLTYPE unused_50() = 0;           // 50 RemoveHostObjectFromScript
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;  // 51
    virtual HRESULT STDMETHODCALLTYPE unused_52() = 0;  // 52 add_ContainsFullScreenElementChanged
    virtual HRESULT STDMETHODCALLTYPE unused_53() = 0;  // 53
    virtual HRESULT STDMETHODCALLTYPE unused_54() = 0;  // 54
    // Registering the handler alone brings no requests; only requests matching a filter added with
    // AddWebResourceRequestedFilter, by URI pattern and context, reach it.
    virtual HRESULT STDMETHODCALLTYPE                   // 55
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE  // 57
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
    // Slots 58 to 60 close the base interface. ICoreWebView2_2 continues at 61, so these must stay
    // declared even though none is called.
    virtual HRESULT STDMETHODCALLTYPE unused_58() = 0;  // 58 RemoveWebResourceRequestedFilter
    virtual HRESULT STDMETHODCALLTYPE unused_59() = 0;  // 59 WindowCloseRequested
    virtual HRESULT STDMETHODCALLTYPE unused_60() = 0;  // 60
};

// Each versioned interface extends the previous one's vtable. ICoreWebView2_2 and ICoreWebView2_3
// are declared only to carry the slot count up to 72, so that ICoreWebView2_4's download pair
// falls at 75 and 76.
struct ICoreWebView2_2 : ICoreWebView2 {
    virtual HRESULT STDMETHODCALLTYPE unused_61() = 0;  // 61
    virtual HRESULT STDMETHODCALLTYPE unused_62() = 0;  // 62
    virtual HRESULT STDMETHODCALLTYPE unused_63() = 0;  // 63
    virtual HRESULT STDMETHODCALLTYPE unused_64() = 0;  // 64
    virtual HRESULT STDMETHODCALLTYPE unused_65() = 0;  // 65
    virtual HRESULT STDMETHODCALLTYPE unused_66() = 0;  // 66
    virtual HRESULT STDMETHODCALLTYPE unused_67() = 0;  // 67
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
    virtual HRESULT STDMETHODCALLTYPE unused_68() = 0;  // 68
    virtual HRESULT STDMETHODCALLTYPE unused_69() = 0;  // 69
    virtual HRESULT STDMETHODCALLTYPE unused_70() = 0;  // 70
    virtual HRESULT STDMETHODCALLTYPE unused_71() = 0;  // 71
    virtual HRESULT STDMETHODCALLTYPE unused_72() = 0;  // 72
};

// Downloads need this one; QueryInterface it from ICoreWebView2 (E_NOINTERFACE: runtime too old).
struct ICoreWebView2_4 : ICoreWebView2_3 {
    // Slots 73 and 74 are the only ones ICoreWebView2_4 adds ahead of its download pair.
    virtual HRESULT STDMETHODCALLTYPE unused_73() = 0;  // 73 add_FrameCreated
    virtual HRESULT STDMETHODCALLTYPE unused_74() = 0;  // 74 remove_FrameCreated
    virtual HRESULT STDMETHODCALLTYPE                   // 75
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                         EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// Hosts the webview inside the parent window given to CreateCoreWebView2Controller. Through it the
// backend shows, sizes and focuses the webview, and gets the webview itself.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;                   // 3 get_IsVisible
    // put_IsVisible shows or hides the webview without closing it.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;                   // 5 get_Bounds
    // RECT travels by hidden reference under the x64 convention; g++ does that by itself.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                           // 6
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;                                        // 7
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;                                        // 8
    virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;                                        // 9
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;                                       // 10
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;                                       // 11
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;                                       // 13
    virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;                                       // 14
    virtual HRESULT STDMETHODCALLTYPE unused_15() = 0;                                       // 15
    virtual HRESULT STDMETHODCALLTYPE unused_16() = 0;                                       // 16
    virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;                                       // 17
    virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;                                       // 18
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;                                       // 19
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;                                       // 20
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;                                       // 21
    virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;                                       // 22
    // NotifyParentWindowPositionChanged tells the engine that the parent window has moved.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;               // 23
    // Close ends this controller together with the webview it hosts.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                           // 24
    // get_CoreWebView2 hands out the webview with a reference that the caller releases.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;         // 25
};

struct ICoreWebView2Environment : IUnknown {
    // CreateCoreWebView2Controller returns before the controller exists; the controller arrives
    // later through handler.
    virtual HRESULT STDMETHODCALLTYPE  // 3
    CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // `content` may be null (no body); `headers` is "Name: value" lines joined by CRLF.
    virtual HRESULT STDMETHODCALLTYPE  // 4
    CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                              LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
    // get_BrowserVersionString hands out the runtime's version as an allocated string that the
    // caller frees.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;  // 5
};

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr GUID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr GUID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// {9E8F0CF8-E670-4B5E-B2BC-73E061E3184C}
inline constexpr GUID IID_ICoreWebView2_2 = {
    0x9E8F0CF8, 0xE670, 0x4B5E, {0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C}};
// {A0D6DF20-3B92-416D-AA0C-437A9C727857}
inline constexpr GUID IID_ICoreWebView2_3 = {
    0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
// {20D02D59-6DF2-42DC-BD06-F98A694B1302}
inline constexpr GUID IID_ICoreWebView2_4 = {
    0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
// {E562E4F0-D7FA-43AC-8D71-C05150499F00}
inline constexpr GUID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
// {EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}
inline constexpr GUID IID_ICoreWebView2Settings2 = {
    0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
// {49511172-CC67-4BCA-9923-137112F4C4CC}
inline constexpr GUID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
// {5B495469-E119-438A-9B18-7604F25F2E49}
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
inline constexpr GUID IID_ICoreWebView2NavigationCompletedEventHandler = {
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
// {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}
inline constexpr GUID IID_ICoreWebView2NavigationCompletedEventArgs = {
    0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// {0F99A40C-E962-4207-9E92-E3D542EFF849}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
// {AB00B74C-15F1-4646-80E8-E76341D25D71}
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
// {453E667F-12C7-49D4-BE6D-DDBE7956F57A}
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
// {97055CD4-512C-4264-8B5F-E3F446CEA6A5}
inline constexpr GUID IID_ICoreWebView2WebResourceRequest = {
    0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
// {AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}
inline constexpr GUID IID_ICoreWebView2WebResourceResponse = {
    0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
// {EFEDC989-C396-41CA-83F7-07F845A55724}
inline constexpr GUID IID_ICoreWebView2DownloadStartingEventHandler = {
    0xEFEDC989, 0xC396, 0x41CA, {0x83, 0xF7, 0x07, 0xF8, 0x45, 0xA5, 0x57, 0x24}};
// {E99BBE21-43E9-4544-A732-282764EAFA60}
inline constexpr GUID IID_ICoreWebView2DownloadStartingEventArgs = {
    0xE99BBE21, 0x43E9, 0x4544, {0xA7, 0x32, 0x28, 0x27, 0x64, 0xEA, 0xFA, 0x60}};
// {3D6B6CF2-AFE1-44C7-A995-C65117714336}
inline constexpr GUID IID_ICoreWebView2DownloadOperation = {
    0x3D6B6CF2, 0xAFE1, 0x44C7, {0xA9, 0x95, 0xC6, 0x51, 0x17, 0x71, 0x43, 0x36}};
// {81336594-7EDE-4BA9-BF71-ACF0A95B58DD}
inline constexpr GUID IID_ICoreWebView2StateChangedEventHandler = {
    0x81336594, 0x7EDE, 0x4BA9, {0xBF, 0x71, 0xAC, 0xF0, 0xA9, 0x5B, 0x58, 0xDD}};
// {C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}
inline constexpr GUID IID_ICoreWebView2Deferral = {
    0xC10E7F7B, 0xB585, 0x46F0, {0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0}};

}  // namespace shell::win32

#pragma GCC diagnostic pop
