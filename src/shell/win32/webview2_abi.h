#pragma once
// The WebView2 interfaces this host uses, declared by hand from their published slot order and
// ids (no SDK here). Every slot of each interface is declared in order, the unused ones as
// placeholders, so the vtables match the runtime's; abi_test checks each index and id. No
// virtual destructor and no overloads: either would shift the slots.
#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

// One unused vtable slot, named by its index.
#define LIDWARD_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE reserved_##n() = 0

namespace lidward::shell::win32::wv2 {

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int { COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0 };
// Which process failed; the first three take the page with them. The others (a frame's
// renderer, utility, sandbox helper, GPU and plug-in processes) the runtime brings back itself.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// --- callbacks the host implements (Invoke at slot 3) ---

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID iid{
      0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid{
      0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID iid{
      0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid{
      0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID iid{
      0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID iid{
      0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xab, 0x1d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid{
      0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// --- the options object the host implements ---

struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID iid{
      0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;        // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;        // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                          // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                          // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;    // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;    // 8
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) = 0;   // 10
};

// --- the runtime's objects ---

struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID iid{
      0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;  // 4
  LIDWARD_WV2_SLOT(5);
  LIDWARD_WV2_SLOT(6);
  LIDWARD_WV2_SLOT(7);
};

struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid{
      0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;   // 4
  LIDWARD_WV2_SLOT(5);
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6
  LIDWARD_WV2_SLOT(7);
  LIDWARD_WV2_SLOT(8);
  LIDWARD_WV2_SLOT(9);
  LIDWARD_WV2_SLOT(10);
  LIDWARD_WV2_SLOT(11);
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  LIDWARD_WV2_SLOT(13);
  LIDWARD_WV2_SLOT(14);
  LIDWARD_WV2_SLOT(15);
  LIDWARD_WV2_SLOT(16);
  LIDWARD_WV2_SLOT(17);
  LIDWARD_WV2_SLOT(18);
  LIDWARD_WV2_SLOT(19);
  LIDWARD_WV2_SLOT(20);
  LIDWARD_WV2_SLOT(21);
  LIDWARD_WV2_SLOT(22);
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;     // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid{
      0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  LIDWARD_WV2_SLOT(6);
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 7
  LIDWARD_WV2_SLOT(8);
  LIDWARD_WV2_SLOT(9);
  LIDWARD_WV2_SLOT(10);
  LIDWARD_WV2_SLOT(11);
  LIDWARD_WV2_SLOT(12);
  LIDWARD_WV2_SLOT(13);
  LIDWARD_WV2_SLOT(14);
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) = 0;  // 15
  LIDWARD_WV2_SLOT(16);
  LIDWARD_WV2_SLOT(17);
  LIDWARD_WV2_SLOT(18);
  LIDWARD_WV2_SLOT(19);
  LIDWARD_WV2_SLOT(20);
  LIDWARD_WV2_SLOT(21);
  LIDWARD_WV2_SLOT(22);
  LIDWARD_WV2_SLOT(23);
  LIDWARD_WV2_SLOT(24);
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                    EventRegistrationToken* token) = 0;  // 25
  LIDWARD_WV2_SLOT(26);
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;  // 27
  LIDWARD_WV2_SLOT(28);
  LIDWARD_WV2_SLOT(29);
  LIDWARD_WV2_SLOT(30);
  LIDWARD_WV2_SLOT(31);
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  LIDWARD_WV2_SLOT(33);
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 34
  LIDWARD_WV2_SLOT(35);
  LIDWARD_WV2_SLOT(36);
  LIDWARD_WV2_SLOT(37);
  LIDWARD_WV2_SLOT(38);
  LIDWARD_WV2_SLOT(39);
  LIDWARD_WV2_SLOT(40);
  LIDWARD_WV2_SLOT(41);
  LIDWARD_WV2_SLOT(42);
  LIDWARD_WV2_SLOT(43);
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 44
  LIDWARD_WV2_SLOT(45);
  LIDWARD_WV2_SLOT(46);
  LIDWARD_WV2_SLOT(47);
  LIDWARD_WV2_SLOT(48);
  LIDWARD_WV2_SLOT(49);
  LIDWARD_WV2_SLOT(50);
  LIDWARD_WV2_SLOT(51);
  LIDWARD_WV2_SLOT(52);
  LIDWARD_WV2_SLOT(53);
  LIDWARD_WV2_SLOT(54);
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0;  // 55
  LIDWARD_WV2_SLOT(56);
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;  // 57
  LIDWARD_WV2_SLOT(58);
  LIDWARD_WV2_SLOT(59);
  LIDWARD_WV2_SLOT(60);
};

struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid{
      0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) = 0;                 // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) = 0;                  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) = 0;             // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) = 0;              // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) = 0;              // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) = 0;               // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) = 0;              // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) = 0;               // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) = 0;   // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) = 0;    // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) = 0;           // 15
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) = 0;            // 16
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) = 0;            // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) = 0;             // 18
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) = 0;       // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) = 0;        // 20
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID iid{
      0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE
  get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  LIDWARD_WV2_SLOT(4);
  virtual HRESULT STDMETHODCALLTYPE
  put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
  // Answers here are synchronous: the deferral (6) is declared for its place, never called.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;  // 6
  LIDWARD_WV2_SLOT(7);
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID iid{
      0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  LIDWARD_WV2_SLOT(4);
  LIDWARD_WV2_SLOT(5);
  LIDWARD_WV2_SLOT(6);
  LIDWARD_WV2_SLOT(7);
  LIDWARD_WV2_SLOT(8);
  LIDWARD_WV2_SLOT(9);
};

// Made by the environment and handed back to the request's arguments; never called here.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID iid{
      0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid{
      0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                 // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID iid{
      0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;             // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;  // 4
  LIDWARD_WV2_SLOT(5);
  LIDWARD_WV2_SLOT(6);
  LIDWARD_WV2_SLOT(7);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
  LIDWARD_WV2_SLOT(9);
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID iid{
      0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
  LIDWARD_WV2_SLOT(4);
  LIDWARD_WV2_SLOT(5);
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID iid{
      0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                   // 3
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;              // 6
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;             // 7
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;        // 8
  LIDWARD_WV2_SLOT(9);
  LIDWARD_WV2_SLOT(10);
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid{
      0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;  // 3
};

// The runtime's undocumented export in EmbeddedBrowserWebView.dll (runtime type 0: installed).
using CreateWebViewEnvironmentWithOptionsInternalFn =
    HRESULT(STDMETHODCALLTYPE*)(bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
inline constexpr char kRuntimeExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// WebView2Loader.dll's documented export.
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
inline constexpr char kLoaderExport[] = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace lidward::shell::win32::wv2
