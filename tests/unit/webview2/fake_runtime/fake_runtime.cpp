// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for tests under Wine (where
// the real runtime does not run). It implements the interfaces the host declares, completes
// asynchronously through posted window messages as the runtime does, records every call, and
// plays the page through one test-only export: FakeWebView2_Control takes a JSON request and
// answers JSON (see control() for the operations). It counts every object it hands out while it
// lives, so a test sees what the host still holds, and it can fail a process as the runtime
// reports it (ProcessFailed). With LIDWARD_FAKE_WEBVIEW2_PIPE set, the same
// requests arrive one per line on that named pipe, for a test driving another process.
// LIDWARD_FAKE_WEBVIEW2_FAIL=0x8007xxxx makes the environment's creation complete with that error.
#include <objbase.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/com.h"
#include "shell/win32/webview2_abi.h"

using nlohmann::json;
namespace w = lidward::shell::win32;
namespace wv2 = lidward::shell::win32::wv2;
using w::co_string;
using w::ComObject;
using w::ComPtr;

// An unused slot; written `FAKE_SLOT(n);` like a declaration.
#define FAKE_SLOT(n)                                                      \
  HRESULT STDMETHODCALLTYPE reserved_##n() override { return E_NOTIMPL; } \
  static_assert(true)

namespace {

constexpr UINT kRun = WM_APP + 40;      // lParam: a std::function<void()>* to run and delete
constexpr UINT kControl = WM_APP + 41;  // lParam: a Control* to answer

std::string utf8(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string str(LPCWSTR s) { return s ? utf8(s) : std::string("(null)"); }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

HRESULT give(const std::string& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_string(wide(s));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class FakeView;
class FakeController;

// Everything the fake knows, for the UI thread; the call log and the posted messages are also
// read from the control thread, under the lock.
struct World {
  std::mutex mu;
  std::vector<std::string> calls;
  json posted = json::array();
  DWORD ui_thread = 0;
  HWND window = nullptr;
  int environments = 0;
  std::string exported;  // which export made the environment
  json export_args = json::object();
  FakeController* controller = nullptr;  // the latest while it lives, not owned
  FakeView* view = nullptr;              // the latest while it lives, not owned
  int popups = 0;
  std::map<std::string, int> alive;  // objects of each kind not yet released
  std::map<std::string, int> made;
};

World& world() {
  static auto* w = new World;  // never destroyed: tests end their process at any moment
  return *w;
}

void record(std::string call) {
  std::lock_guard lock(world().mu);
  world().calls.push_back(std::move(call));
}

// One object of a kind, counted from its making to its last release. The long-lived kinds also
// say in the call log when they go.
class Tally {
 public:
  explicit Tally(const char* kind, bool logged = false) : kind_(kind), logged_(logged) {
    std::lock_guard lock(world().mu);
    ++world().alive[kind_];
    ++world().made[kind_];
  }
  ~Tally() {
    {
      std::lock_guard lock(world().mu);
      --world().alive[kind_];
    }
    if (logged_) record(std::string(kind_) + " released");
  }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

 private:
  const char* kind_;
  bool logged_;
};

// Runs fn later on the UI thread, as the runtime's completions arrive.
void later(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  if (!PostMessageW(world().window, kRun, 0, reinterpret_cast<LPARAM>(task))) delete task;
}

json control(const json& request);

struct Control {
  std::string request;
  std::string answer;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    auto* task = reinterpret_cast<std::function<void()>*>(lp);
    (*task)();
    delete task;
    return 0;
  }
  if (msg == kControl) {
    auto* c = reinterpret_cast<Control*>(lp);
    json answer;
    try {
      answer = control(json::parse(c->request));
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    c->answer = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void ensure_window() {
  World& wd = world();
  if (wd.window) return;
  // Loaded for good, as the runtime's DLL stays: the world and the pipe's thread live in it.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&ensure_window), &self);
  wd.ui_thread = GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LidwardFakeWebView2.messages";
  RegisterClassW(&wc);
  wd.window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
}

// --- argument objects ---

class Request final : public ComObject<wv2::ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  FAKE_SLOT(4);
  FAKE_SLOT(5);
  FAKE_SLOT(6);
  FAKE_SLOT(7);
  FAKE_SLOT(8);
  FAKE_SLOT(9);

 private:
  Tally tally_{"Request"};
  std::string uri_;
};

class Response final : public ComObject<wv2::ICoreWebView2WebResourceResponse> {
 public:
  Tally tally{"WebResourceResponse"};
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class ResourceArgs final : public ComObject<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(w::make_com<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** r) override {
    if (!r) return E_POINTER;
    *r = request_.get();
    (*r)->AddRef();
    return S_OK;
  }
  FAKE_SLOT(4);
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* r) override {
    response = ComPtr<wv2::ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override {
    record("WebResourceRequestedEventArgs.GetDeferral");
    return E_NOTIMPL;
  }
  FAKE_SLOT(7);
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;

 private:
  Tally tally_{"WebResourceRequestedEventArgs"};
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request_;
};

class MessageArgs final : public ComObject<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json_text, std::optional<std::string> text)
      : source_(std::move(source)), json_(std::move(json_text)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* j) override { return give(json_, j); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* t) override {
    if (!t) return E_POINTER;
    *t = nullptr;
    if (!text_) return E_INVALIDARG;  // what the runtime says of a message that is no string
    return give(*text_, t);
  }

 private:
  Tally tally_{"WebMessageReceivedEventArgs"};
  std::string source_;
  std::string json_;
  std::optional<std::string> text_;
};

class StartingArgs final : public ComObject<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }
  FAKE_SLOT(5);
  FAKE_SLOT(6);
  FAKE_SLOT(7);
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c != FALSE;
    return S_OK;
  }
  FAKE_SLOT(9);
  bool cancel = false;

 private:
  Tally tally_{"NavigationStartingEventArgs"};
  std::string uri_;
  bool user_;
};

class CompletedArgs final : public ComObject<wv2::ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit CompletedArgs(bool ok) : ok_(ok) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* ok) override {
    if (!ok) return E_POINTER;
    *ok = ok_ ? TRUE : FALSE;
    return S_OK;
  }
  FAKE_SLOT(4);
  FAKE_SLOT(5);

 private:
  Tally tally_{"NavigationCompletedEventArgs"};
  bool ok_;
};

class NewWindowArgs final : public ComObject<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2* v) override {
    new_window = v != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* h) override {
    if (!h) return E_POINTER;
    *h = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }
  FAKE_SLOT(9);
  FAKE_SLOT(10);
  bool handled = false;
  bool new_window = false;

 private:
  Tally tally_{"NewWindowRequestedEventArgs"};
  std::string uri_;
  bool user_;
};

// --- the runtime's objects ---

class Settings final : public ComObject<wv2::ICoreWebView2Settings> {
 public:
  Tally tally{"Settings", true};
  // The runtime's defaults: everything on.
  std::map<std::string, bool> values{{"IsScriptEnabled", true},
                                     {"IsWebMessageEnabled", true},
                                     {"AreDefaultScriptDialogsEnabled", true},
                                     {"IsStatusBarEnabled", true},
                                     {"AreDevToolsEnabled", true},
                                     {"AreDefaultContextMenusEnabled", true},
                                     {"AreHostObjectsAllowed", true},
                                     {"IsZoomControlEnabled", true},
                                     {"IsBuiltInErrorPageEnabled", true}};

#define FAKE_SETTING(name)                                                  \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override {                  \
    if (!v) return E_POINTER;                                               \
    *v = values[#name] ? TRUE : FALSE;                                      \
    return S_OK;                                                            \
  }                                                                         \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {                   \
    values[#name] = v != FALSE;                                             \
    record(std::string("Settings.put_" #name "(") + (v ? "1" : "0") + ")"); \
    return S_OK;                                                            \
  }
  FAKE_SETTING(IsScriptEnabled)
  FAKE_SETTING(IsWebMessageEnabled)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  FAKE_SETTING(IsStatusBarEnabled)
  FAKE_SETTING(AreDevToolsEnabled)
  FAKE_SETTING(AreDefaultContextMenusEnabled)
  FAKE_SETTING(AreHostObjectsAllowed)
  FAKE_SETTING(IsZoomControlEnabled)
  FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef FAKE_SETTING
};

template <class H>
struct Handlers {
  std::vector<ComPtr<H>> list;
  int64_t next = 1;
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_POINTER;
    list.emplace_back(h);
    token->value = next++;
    return S_OK;
  }
  // To each, as the list stands now: a handler may close the view, which lets the list go.
  template <class... A>
  void fire(A... a) {
    const std::vector<ComPtr<H>> now = list;
    for (const auto& h : now) h->Invoke(a...);
  }
};

class ProcessFailedArgs final : public ComObject<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = static_cast<wv2::COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  Tally tally_{"ProcessFailedEventArgs"};
  int kind_;
};

class FakeView final : public ComObject<wv2::ICoreWebView2> {
 public:
  Tally tally{"WebView", true};
  ~FakeView() override {
    if (world().view == this) world().view = nullptr;
  }
  ComPtr<Settings> settings = w::make_com<Settings>();
  Handlers<wv2::ICoreWebView2NavigationStartingEventHandler> starting;
  Handlers<wv2::ICoreWebView2NavigationCompletedEventHandler> completed;
  Handlers<wv2::ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<wv2::ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<wv2::ICoreWebView2WebResourceRequestedEventHandler> resources;
  Handlers<wv2::ICoreWebView2ProcessFailedEventHandler> failures;
  std::vector<std::string> filters;
  std::vector<std::string> scripts;
  int scripts_completed = 0;
  std::string source = "about:blank";
  bool navigating = false;
  int documents = 0;
  bool closed = false;
  bool crashed = false;  // its process failed: nothing reaches the page
  std::optional<std::string> held;

  // A closed view lets go of the host's handlers, as the runtime does.
  void drop_handlers() {
    starting.list.clear();
    completed.list.clear();
    messages.list.clear();
    new_windows.list.clear();
    resources.list.clear();
    failures.list.clear();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** s) override {
    record("WebView.get_Settings");
    if (!s) return E_POINTER;
    *s = settings.get();
    (*s)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("WebView.Navigate(" + str(uri) + ")");
    if (!uri) return E_INVALIDARG;
    const std::string u = str(uri);
    ComPtr<FakeView> self(this);
    later([self, u] { self->navigate(u, false); });
    return S_OK;
  }
  FAKE_SLOT(6);
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      wv2::ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    record("WebView.add_NavigationStarting");
    return starting.add(h, t);
  }
  FAKE_SLOT(8);
  FAKE_SLOT(9);
  FAKE_SLOT(10);
  FAKE_SLOT(11);
  FAKE_SLOT(12);
  FAKE_SLOT(13);
  FAKE_SLOT(14);
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      wv2::ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
    record("WebView.add_NavigationCompleted");
    return completed.add(h, t);
  }
  FAKE_SLOT(16);
  FAKE_SLOT(17);
  FAKE_SLOT(18);
  FAKE_SLOT(19);
  FAKE_SLOT(20);
  FAKE_SLOT(21);
  FAKE_SLOT(22);
  FAKE_SLOT(23);
  FAKE_SLOT(24);
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    record("WebView.add_ProcessFailed");
    return failures.add(h, t);
  }
  FAKE_SLOT(26);
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record("WebView.AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_INVALIDARG;
    scripts.push_back(str(script));
    const int id = static_cast<int>(scripts.size());
    ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
    ComPtr<FakeView> self(this);
    later([self, handler, id] {
      ++self->scripts_completed;
      record("WebView.AddScriptToExecuteOnDocumentCreated:completed");
      const std::wstring name = L"script-" + std::to_wstring(id);
      if (handler) handler->Invoke(S_OK, name.c_str());
    });
    return S_OK;
  }
  FAKE_SLOT(28);
  FAKE_SLOT(29);
  FAKE_SLOT(30);
  FAKE_SLOT(31);
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    const std::string t = str(text);
    json parsed;
    try {
      parsed = json::parse(t);
    } catch (const std::exception&) {
      record("WebView.PostWebMessageAsJson(invalid)");
      return E_INVALIDARG;
    }
    // A message posted while no document of ours is loaded reaches no one: the runtime drops it.
    const bool delivered = !navigating && documents > 0 && !closed && !crashed;
    record(std::string("WebView.PostWebMessageAsJson") + (delivered ? "" : ":dropped"));
    std::lock_guard lock(world().mu);
    json entry = json::object();
    entry["message"] = std::move(parsed);
    entry["delivered"] = delivered;
    world().posted.push_back(std::move(entry));
    return S_OK;
  }
  FAKE_SLOT(33);
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      wv2::ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    record("WebView.add_WebMessageReceived");
    return messages.add(h, t);
  }
  FAKE_SLOT(35);
  FAKE_SLOT(36);
  FAKE_SLOT(37);
  FAKE_SLOT(38);
  FAKE_SLOT(39);
  FAKE_SLOT(40);
  FAKE_SLOT(41);
  FAKE_SLOT(42);
  FAKE_SLOT(43);
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      wv2::ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override {
    record("WebView.add_NewWindowRequested");
    return new_windows.add(h, t);
  }
  FAKE_SLOT(45);
  FAKE_SLOT(46);
  FAKE_SLOT(47);
  FAKE_SLOT(48);
  FAKE_SLOT(49);
  FAKE_SLOT(50);
  FAKE_SLOT(51);
  FAKE_SLOT(52);
  FAKE_SLOT(53);
  FAKE_SLOT(54);
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      wv2::ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    record("WebView.add_WebResourceRequested");
    return resources.add(h, t);
  }
  FAKE_SLOT(56);
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("WebView.AddWebResourceRequestedFilter(" + str(uri) + "," +
           std::to_string(static_cast<int>(context)) + ")");
    if (!uri) return E_INVALIDARG;
    filters.push_back(str(uri));
    return S_OK;
  }
  FAKE_SLOT(58);
  FAKE_SLOT(59);
  FAKE_SLOT(60);

  // --- the page's side ---

  bool filtered(const std::string& uri) const {
    for (const std::string& f : filters) {
      // The filter's one wildcard, at its end.
      if (!f.empty() && f.back() == '*' ? uri.starts_with(f.substr(0, f.size() - 1)) : uri == f) {
        return true;
      }
    }
    return false;
  }

  // A request through the resource handler, as the runtime makes one for a document or a file.
  json fetch(const std::string& uri) {
    json out = {{"uri", uri}, {"matched", false}, {"status", 0}};
    if (!filtered(uri)) return out;
    out["matched"] = true;
    auto args = w::make_com<ResourceArgs>(uri);
    resources.fire(this, args.get());
    if (!args->response) return out;
    auto* r = static_cast<Response*>(args->response.get());
    out["status"] = r->status;
    out["reason"] = r->reason;
    out["headers"] = r->headers;
    out["body_hex"] = hex(r->body);
    return out;
  }

  // A top-level navigation: Starting now, then the document through the resource handler, then
  // Completed, each step a posted message later. A held navigation stops after Starting until
  // resume(), so a test can act while it is under way.
  bool navigate(const std::string& uri, bool user, bool hold = false) {
    if (closed) return false;
    auto args = w::make_com<StartingArgs>(uri, user);
    starting.fire(this, args.get());
    ComPtr<FakeView> self(this);
    if (args->cancel) {
      record("navigation cancelled: " + uri);
      later([self] { self->complete(false); });
      return false;
    }
    navigating = true;
    if (hold) {
      held = uri;
      return true;
    }
    load(uri);
    return true;
  }

  bool resume() {
    if (!held) return false;
    const std::string uri = *held;
    held.reset();
    load(uri);
    return true;
  }

  void load(const std::string& uri) {
    ComPtr<FakeView> self(this);
    later([self, uri] {
      const json doc = self->fetch(uri);
      const bool ok = doc["status"] == 200;
      record("document " + uri + " " + std::to_string(doc["status"].get<int>()));
      if (ok) {
        self->source = uri;
        ++self->documents;
      }
      later([self, ok] { self->complete(ok); });
    });
  }

  void complete(bool ok) {
    if (closed) return;
    navigating = false;
    record(std::string("NavigationCompleted ") + (ok ? "success" : "failure"));
    auto args = w::make_com<CompletedArgs>(ok);
    completed.fire(this, args.get());
  }

  void post_message(const std::string& source_uri, const std::string& json_text,
                    std::optional<std::string> text) {
    auto args = w::make_com<MessageArgs>(source_uri, json_text, std::move(text));
    messages.fire(this, args.get());
  }

  json new_window(const std::string& uri, bool user) {
    auto args = w::make_com<NewWindowArgs>(uri, user);
    new_windows.fire(this, args.get());
    const bool popup = !args->handled && !args->new_window;
    if (popup) ++world().popups;
    return {{"handled", args->handled}, {"popup", popup}};
  }

  // The runtime lost one of the view's processes; the first three kinds take the page along.
  json fail_process(int kind) {
    record("ProcessFailed " + std::to_string(kind));
    if (kind <= 2) crashed = true;
    const size_t told = failures.list.size();
    auto args = w::make_com<ProcessFailedArgs>(kind);
    failures.fire(this, args.get());
    return {{"handlers", told}};
  }
};

class FakeController final : public ComObject<wv2::ICoreWebView2Controller> {
 public:
  Tally tally{"Controller", true};
  FakeController(HWND parent_window, ComPtr<FakeView> web_view)
      : parent(parent_window), view(std::move(web_view)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"LidwardFakeWebView2";
    RegisterClassW(&wc);
    child = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD, 0, 0, 0, 0, parent_window, nullptr,
                            wc.hInstance, nullptr);
  }
  HWND parent;
  HWND child = nullptr;
  ComPtr<FakeView> view;
  bool visible = true;
  RECT bounds{};
  bool closed = false;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = visible ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    record(std::string("Controller.put_IsVisible(") + (v ? "1" : "0") + ")");
    visible = v != FALSE;
    if (child) ShowWindow(child, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  FAKE_SLOT(5);
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    record("Controller.put_Bounds(" + std::to_string(b.left) + "," + std::to_string(b.top) + "," +
           std::to_string(b.right) + "," + std::to_string(b.bottom) + ")");
    bounds = b;
    if (child) MoveWindow(child, b.left, b.top, b.right - b.left, b.bottom - b.top, TRUE);
    return S_OK;
  }
  FAKE_SLOT(7);
  FAKE_SLOT(8);
  FAKE_SLOT(9);
  FAKE_SLOT(10);
  FAKE_SLOT(11);
  HRESULT STDMETHODCALLTYPE MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("Controller.MoveFocus(" + std::to_string(static_cast<int>(reason)) + ")");
    if (closed) return E_UNEXPECTED;
    ++focus_moves;
    if (child && visible) SetFocus(child);
    return S_OK;
  }
  FAKE_SLOT(13);
  FAKE_SLOT(14);
  FAKE_SLOT(15);
  FAKE_SLOT(16);
  FAKE_SLOT(17);
  FAKE_SLOT(18);
  FAKE_SLOT(19);
  FAKE_SLOT(20);
  FAKE_SLOT(21);
  FAKE_SLOT(22);
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Controller.Close");
    closed = true;
    if (view) {
      view->closed = true;
      view->drop_handlers();
    }
    if (child) DestroyWindow(child);
    child = nullptr;
    return S_OK;
  }
  ~FakeController() override {
    if (child) DestroyWindow(child);
    if (world().controller == this) world().controller = nullptr;
  }
  int focus_moves = 0;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** v) override {
    record("Controller.get_CoreWebView2");
    if (!v) return E_POINTER;
    *v = view.get();
    (*v)->AddRef();
    return S_OK;
  }
};

class Environment final : public ComObject<wv2::ICoreWebView2Environment> {
 public:
  Tally tally{"Environment", true};
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    record("Environment.CreateCoreWebView2Controller");
    if (!parent || !done) return E_INVALIDARG;
    ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    ComPtr<Environment> self(this);
    later([self, handler, parent] {
      auto view = w::make_com<FakeView>();
      auto controller = w::make_com<FakeController>(parent, view);
      world().controller = controller.get();
      world().view = view.get();
      // Kept alive with the environment until closed, as the runtime keeps its views.
      std::erase_if(self->controllers_, [](const auto& c) { return c->closed; });
      self->controllers_.push_back(controller);
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            wv2::ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    auto r = w::make_com<Response>();
    r->status = status;
    r->reason = str(reason);
    r->headers = str(headers);
    if (content) {
      LARGE_INTEGER zero{};
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
    }
    *out = r.detach();
    return S_OK;
  }
  FAKE_SLOT(5);
  FAKE_SLOT(6);
  FAKE_SLOT(7);

 private:
  std::vector<ComPtr<FakeController>> controllers_;
};

HRESULT make_environment(const char* which, json args, IUnknown* options,
                         wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  ensure_window();
  record(std::string("export ") + which);
  std::string target;
  if (options) {
    ComPtr<wv2::ICoreWebView2EnvironmentOptions> o;
    if (SUCCEEDED(options->QueryInterface(wv2::ICoreWebView2EnvironmentOptions::iid,
                                          reinterpret_cast<void**>(o.put()))) &&
        o) {
      LPWSTR v = nullptr;
      if (SUCCEEDED(o->get_TargetCompatibleBrowserVersion(&v)) && v) target = str(v);
      CoTaskMemFree(v);
    }
  }
  args["target_version"] = target;
  // What the real runtime would add to its command line from the environment.
  wchar_t extra[1024] = {};
  const DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", extra, 1024);
  args["environment_arguments"] = n > 0 && n < 1024 ? utf8(extra) : "";
  {
    std::lock_guard lock(world().mu);
    world().exported = which;
    world().export_args = args;
  }
  HRESULT result = S_OK;
  if (const char* f = std::getenv("LIDWARD_FAKE_WEBVIEW2_FAIL"); f && *f) {
    result = static_cast<HRESULT>(std::strtoul(f, nullptr, 16));
  }
  ComPtr<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  later([handler, result] {
    ++world().environments;
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return;
    }
    auto env = w::make_com<Environment>();
    handler->Invoke(S_OK, env.get());
  });
  return S_OK;
}

// The pipe a test in another process drives the page through: one JSON request per line, one
// answer per line.
void serve_pipe(std::wstring name) {
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                   1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    std::string buffer;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      buffer.append(chunk, got);
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        Control c{buffer.substr(0, nl), {}};
        buffer.erase(0, nl + 1);
        SendMessageW(world().window, kControl, 0, reinterpret_cast<LPARAM>(&c));
        if (c.answer.empty()) c.answer = R"({"error":"the UI thread did not answer"})";
        c.answer.push_back('\n');
        DWORD put = 0;
        WriteFile(pipe, c.answer.data(), static_cast<DWORD>(c.answer.size()), &put, nullptr);
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

// From the UI thread, once its window exists.
void start_pipe_once() {
  ensure_window();
  static std::once_flag once;
  std::call_once(once, [] {
    const char* name = std::getenv("LIDWARD_FAKE_WEBVIEW2_PIPE");
    if (!name || !*name) return;
    std::thread(serve_pipe, wide(name)).detach();
  });
}

json state() {
  World& wd = world();
  json s = {{"environments", wd.environments},
            {"export", wd.exported},
            {"export_args", wd.export_args},
            {"popups", wd.popups}};
  {
    std::lock_guard lock(wd.mu);
    json alive = json::object();
    for (const auto& [kind, n] : wd.alive) {
      if (n != 0) alive[kind] = n;
    }
    s["alive"] = alive;
    s["made"] = wd.made;
  }
  if (FakeController* c = wd.controller) {
    s["controller"] = {
        {"visible", c->visible},
        {"bounds", {c->bounds.left, c->bounds.top, c->bounds.right, c->bounds.bottom}},
        {"closed", c->closed},
        {"focus_moves", c->focus_moves},
        {"parent", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c->parent))}};
  }
  if (FakeView* v = wd.view) {
    s["view"] = {{"source", v->source},
                 {"navigating", v->navigating},
                 {"documents", v->documents},
                 {"filters", v->filters},
                 {"scripts", v->scripts},
                 {"scripts_completed", v->scripts_completed},
                 {"settings", v->settings->values}};
  }
  return s;
}

// The operations, on the UI thread:
//   {"op":"state"}                       what the fake knows (see state())
//   {"op":"calls"} / {"op":"reset"}      the call log (reset also clears the posted messages)
//   {"op":"posted"}                      and clears: [{message, delivered}] posted to the page
//   {"op":"navigate","uri":U,"user":B}   the page navigates: {"cancelled": bool}
//   {"op":"reload"[,"hold":true]}        the page reloads itself (held: until "resume")
//   {"op":"resume"}                      a held navigation goes on
//   {"op":"fetch","uri":U}               the page loads a file:
//                                        {matched, status, reason, headers, body_hex}
//   {"op":"post","string":T[,"source":S]}  the page's chrome.webview.postMessage(T)
//   {"op":"post","json":J[,"source":S]}    the same with a value that is not a string
//   {"op":"new_window","uri":U,"user":B} window.open(U), by a click or not: {handled, popup}
//   {"op":"process_failed","kind":K}     ProcessFailed of that kind: {handlers} told
// "state" has "alive": the objects of each kind the fake handed out and no one has released
// (kinds at zero left out), "made": how many of each it ever made; "controller" and "view" only
// while the latest of each lives.
json control(const json& request) {
  const std::string op = request.value("op", "");
  World& wd = world();
  if (op == "calls" || op == "reset") {
    std::lock_guard lock(wd.mu);
    json out = {{"calls", wd.calls}};
    if (op == "reset") {
      wd.calls.clear();
      wd.posted = json::array();
    }
    return out;
  }
  if (op == "posted") {
    std::lock_guard lock(wd.mu);
    json out = {{"messages", wd.posted}};
    wd.posted = json::array();
    return out;
  }
  if (op == "state") return state();
  FakeView* view = wd.view;
  if (!view) return {{"error", "no web view yet"}};
  if (op == "navigate") {
    return {{"cancelled",
             !view->navigate(request.at("uri").get<std::string>(), request.value("user", true))}};
  }
  if (op == "reload") {
    return {{"cancelled", !view->navigate(view->source, true, request.value("hold", false))}};
  }
  if (op == "resume") return {{"resumed", view->resume()}};
  if (op == "fetch") return view->fetch(request.at("uri").get<std::string>());
  if (op == "post") {
    const std::string source = request.value("source", view->source);
    if (request.contains("string")) {
      const std::string text = request.at("string").get<std::string>();
      view->post_message(source, json(text).dump(), text);
    } else {
      view->post_message(source, request.at("json").get<std::string>(), std::nullopt);
    }
    return {{"posted", true}};
  }
  if (op == "new_window") {
    return view->new_window(request.at("uri").get<std::string>(), request.value("user", true));
  }
  if (op == "process_failed") return view->fail_process(request.at("kind").get<int>());
  return {{"error", "unknown op " + op}};
}

}  // namespace

extern "C" {

// The runtime's own export (runtime type 0: an installed runtime).
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool flag, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  start_pipe_once();
  return make_environment(
      "CreateWebViewEnvironmentWithOptionsInternal",
      {{"flag", flag}, {"runtime_type", runtime_type}, {"user_data_folder", str(user_data_folder)}},
      options, done);
}

// WebView2Loader.dll's export, for the same file copied beside a program under that name.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  start_pipe_once();
  return make_environment("CreateCoreWebView2EnvironmentWithOptions",
                          {{"browser_folder", browser_folder ? str(browser_folder) : ""},
                           {"user_data_folder", str(user_data_folder)}},
                          options, done);
}

// The test's hand on the page: a JSON request, a JSON answer (valid until the next call from
// the same thread).
__declspec(dllexport) const char* FakeWebView2_Control(const char* request) {
  thread_local std::string answer;
  Control c{request ? request : "{}", {}};
  World& wd = world();
  if (wd.window && GetCurrentThreadId() != wd.ui_thread) {
    SendMessageW(wd.window, kControl, 0, reinterpret_cast<LPARAM>(&c));
  } else {
    json a;
    try {
      a = control(json::parse(c.request));
    } catch (const std::exception& e) {
      a = {{"error", e.what()}};
    }
    c.answer = a.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  answer = std::move(c.answer);
  return answer.c_str();
}

}  // extern "C"
