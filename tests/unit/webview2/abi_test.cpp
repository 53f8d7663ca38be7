// The hand-declared WebView2 interfaces against the published table of interface ids and vtable
// slots: a wrong slot calls the wrong method on a real runtime, and nothing else here notices.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shell/win32/webview2_abi.h"

namespace wv2 = lidward::shell::win32::wv2;

namespace {

// g++ (the Itanium ABI, MinGW included) stores a pointer to a virtual member function as
// 1 + the byte offset of its vtable entry.
template <class M>
int slot_of(M method) {
  static_assert(sizeof(M) == 2 * sizeof(uintptr_t));
  uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  if (raw[0] % sizeof(void*) != 1) return -1;  // not a virtual member
  return static_cast<int>((raw[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  int declared;
  int published;
};

#define SLOT(I, method, n) \
  Slot { #I "::" #method, slot_of(&wv2::I::method), n }

TEST(WebView2Abi, EveryMethodSitsInItsPublishedSlot) {
  const Slot table[] = {
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      SLOT(ICoreWebView2Environment, reserved_7, 7),

      SLOT(ICoreWebView2Controller, get_IsVisible, 3),
      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),

      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, get_Source, 4),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      SLOT(ICoreWebView2, reserved_60, 60),

      SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
      SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
      SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),

      SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
      SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
      SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
      SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
      SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
      SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
      SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
      SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),

      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, reserved_7, 7),

      SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
      SLOT(ICoreWebView2WebResourceRequest, reserved_9, 9),

      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),

      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2NavigationStartingEventArgs, reserved_9, 9),

      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, reserved_5, 5),

      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, reserved_10, 10),

      SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),

      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
  };
  for (const Slot& s : table) EXPECT_EQ(s.declared, s.published) << s.name;
  // IUnknown's own three come first in every interface.
  using QueryFn = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);
  EXPECT_EQ(slot_of(static_cast<QueryFn>(&IUnknown::QueryInterface)), 0);
  EXPECT_EQ(slot_of(&IUnknown::AddRef), 1);
  EXPECT_EQ(slot_of(&IUnknown::Release), 2);
}

struct Iid {
  const char* name;
  GUID declared;
  const wchar_t* published;
};

#define IID_ROW(I, text) \
  Iid { #I, wv2::I::iid, L"{" text L"}" }

TEST(WebView2Abi, EveryInterfaceIdIsThePublishedOne) {
  const Iid table[] = {
      IID_ROW(ICoreWebView2Environment, L"b96d755e-0319-4e92-a296-23436f46a1fc"),
      IID_ROW(ICoreWebView2Controller, L"4d00c0d1-9434-4eb6-8078-8697a560334f"),
      IID_ROW(ICoreWebView2, L"76eceacb-0462-4d94-ac83-423a6793775e"),
      IID_ROW(ICoreWebView2Settings, L"e562e4f0-d7fa-43ac-8d71-c05150499f00"),
      IID_ROW(ICoreWebView2EnvironmentOptions, L"2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"),
      IID_ROW(ICoreWebView2WebResourceRequestedEventArgs, L"453e667f-12c7-49d4-be6d-ddbe7956f57a"),
      IID_ROW(ICoreWebView2WebResourceRequest, L"97055cd4-512c-4264-8b5f-e3f446cea6a5"),
      IID_ROW(ICoreWebView2WebResourceResponse, L"aafcc94f-fa27-48fd-97df-830ef75aaec9"),
      IID_ROW(ICoreWebView2WebMessageReceivedEventArgs, L"0f99a40c-e962-4207-9e92-e3d542eff849"),
      IID_ROW(ICoreWebView2NavigationStartingEventArgs, L"5b495469-e119-438a-9b18-7604f25f2e49"),
      IID_ROW(ICoreWebView2NavigationCompletedEventArgs, L"30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"),
      IID_ROW(ICoreWebView2NewWindowRequestedEventArgs, L"34acb11c-fc37-4418-9132-f9c21d1eafb9"),
      IID_ROW(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
              L"4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"),
      IID_ROW(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              L"6c4819f3-c9b7-4260-8127-c9f5bde7f68c"),
      IID_ROW(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
              L"b99369f3-9b11-47b5-bc6f-8e7895fcea17"),
      IID_ROW(ICoreWebView2WebMessageReceivedEventHandler, L"57213f19-00e6-49fa-8e07-898ea01ecbd2"),
      IID_ROW(ICoreWebView2WebResourceRequestedEventHandler,
              L"ab00b74c-15f1-4646-80e8-e76341d25d71"),
      IID_ROW(ICoreWebView2NavigationStartingEventHandler, L"9adbe429-f36d-432b-9ddc-f8881fbd76e3"),
      IID_ROW(ICoreWebView2NavigationCompletedEventHandler,
              L"d33a35bf-1c49-4f98-93ab-006e0533fe1c"),
      IID_ROW(ICoreWebView2NewWindowRequestedEventHandler, L"d4c185fe-c81c-4989-97ab-1d3fa7ab5651"),
      IID_ROW(ICoreWebView2ProcessFailedEventArgs, L"8155a9a4-1474-4a86-8cae-151b0fa6b8ca"),
      IID_ROW(ICoreWebView2ProcessFailedEventHandler, L"79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"),
  };
  for (const Iid& row : table) {
    GUID published{};
    ASSERT_EQ(IIDFromString(row.published, &published), S_OK) << row.name;
    EXPECT_TRUE(IsEqualGUID(row.declared, published)) << row.name;
  }
}

}  // namespace
