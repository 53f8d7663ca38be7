#include "shell/win32/webview2_host.h"

#include <shlwapi.h>

#include "platform/windows/win_adapters.h"
#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/win32/bridge_script.h"
#include "support/log.h"
#include "support/text.h"

namespace lidward::shell::win32 {

namespace {

// A page that never loads must not grow the queue without end.
constexpr size_t kMaxQueued = 10000;
// A payload's text at least this long is what a waiting event gives up (lighten_waiting).
constexpr size_t kLargeText = 64 * 1024;
// A view that keeps failing is given up: at most this many new ones within a minute.
constexpr size_t kMaxRecoveries = 3;
constexpr auto kRecoveryWindow = std::chrono::minutes(1);

const char* failed_process(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "the browser process exited";
    case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "the page's renderer process exited";
    case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "the page's renderer stopped responding";
  }
  return nullptr;
}

std::string narrow(const std::wstring& w) {
  return utf16_to_utf8(std::u16string(w.begin(), w.end())).value_or(std::string());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// A step that failed; a step that "succeeded" without its result counts as E_POINTER.
LoadFailure broken(HRESULT hr, std::string what) {
  return {LoadFailure::Kind::Failed, FAILED(hr) ? hr : E_POINTER, std::move(what), {}};
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) &&
         uri[kPageOrigin.size()] == '/';
}

std::optional<std::string> own_asset_path(std::string_view uri) {
  if (!is_own_uri(uri)) return std::nullopt;
  std::string_view raw = uri.substr(kPageOrigin.size());
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string path;
  path.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path.push_back(raw[i]);
      continue;
    }
    const int hi = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!utf8_valid(path)) return std::nullopt;
  return path;
}

std::string page_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kPageOrigin);
  if (path.empty() || path.front() != '/') out.push_back('/');
  for (unsigned char c : path) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

AssetResponse asset_response(std::string_view uri) {
  const std::optional<std::string> path = own_asset_path(uri);
  const Asset* asset = path ? find_asset(*path) : nullptr;
  AssetResponse r;
  if (asset) {
    r.status = 200;
    r.reason = "OK";
    r.body = asset->bytes;
    r.headers = "Content-Type: " + std::string(asset->mime) + "\r\n";
  } else {
    r.status = 404;
    r.reason = "Not Found";
    r.body = "Not Found";
    r.headers = "Content-Type: text/plain; charset=utf-8\r\n";
  }
  r.headers += "Content-Security-Policy: " +
               std::string(content_security_policy_for(asset ? asset->path : std::string_view()));
  return r;
}

WebViewHost::WebViewHost(HWND parent, HostOptions options, HostCallbacks callbacks)
    : parent_(parent),
      options_(std::move(options)),
      callbacks_(std::move(callbacks)),
      gate_(kMaxQueued) {}

WebViewHost::~WebViewHost() { close(); }

void WebViewHost::start() {
  shown_ = IsWindowVisible(parent_) != 0;
  minimized_ = IsIconic(parent_) != 0;
  sync();
}

void WebViewHost::set_shown(bool shown, bool minimized) {
  shown_ = shown;
  minimized_ = minimized;
  if (controller_) controller_->put_IsVisible(shown && !minimized ? TRUE : FALSE);
  if (shown == (state_ != View::None)) return;
  sync_later();
}

void WebViewHost::sync_later() {
  if (sync_queued_) return;
  std::weak_ptr<Alive> alive = alive_;
  sync_queued_ = callbacks_.defer && callbacks_.defer([this, alive] {
    if (alive.expired()) return;
    sync_queued_ = false;
    sync();
  });
  if (!sync_queued_) sync();  // no UI thread to wait for: now, then
}

// The view follows the window: made while it is shown, gone while it is hidden.
void WebViewHost::sync() {
  if (closed_ || failed_) return;
  if (shown_ && state_ == View::None) {
    open_view();
  } else if (!shown_ && state_ != View::None) {
    close_view();
  }
}

void WebViewHost::open_view() {
  state_ = View::Opening;
  const uint64_t generation = ++generation_;
  gate_.new_page();
  page_ready_ = false;
  std::weak_ptr<Alive> alive = alive_;
  create_environment(options_.loader,
                     [this, alive, generation](ComPtr<wv2::ICoreWebView2Environment> env,
                                               const LoadFailure* failure) {
                       if (alive.expired()) return;
                       on_environment(generation, std::move(env), failure);
                     });
}

// What the page had not been given yet waits for the next one; its answers go with it.
void WebViewHost::close_view() {
  std::vector<Outgoing> unsent;
  for (Outgoing& m : outbox_) {
    if (!m.event.empty()) unsent.push_back(std::move(m));
  }
  outbox_.clear();
  gate_.restore(std::move(unsent));
  gate_.new_page();
  release_view();
}

void WebViewHost::release_view() {
  ++generation_;  // whatever the old view still sends is for no one
  state_ = View::None;
  page_ready_ = false;
  focus_wanted_ = false;
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  env_.reset();
}

void WebViewHost::on_environment(uint64_t generation, ComPtr<wv2::ICoreWebView2Environment> env,
                                 const LoadFailure* failure) {
  if (closed_ || generation != generation_) return;  // a view no longer wanted: let it go
  if (failure) return fail(*failure);
  env_ = std::move(env);
  std::weak_ptr<Alive> alive = alive_;
  auto done = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, alive, generation](HRESULT hr, wv2::ICoreWebView2Controller* controller) {
        if (!alive.expired()) {
          on_controller(generation, hr, controller);
        } else if (controller) {
          controller->Close();
        }
        return S_OK;
      });
  const HRESULT hr = env_->CreateCoreWebView2Controller(parent_, done.get());
  if (FAILED(hr)) {
    fail(broken(hr, "CreateCoreWebView2Controller refused"));
  }
}

void WebViewHost::on_controller(uint64_t generation, HRESULT hr,
                                wv2::ICoreWebView2Controller* controller) {
  if (closed_ || generation != generation_) {
    // Made for a window that was hidden meanwhile: it must not live on in it.
    if (SUCCEEDED(hr) && controller) controller->Close();
    return;
  }
  if (FAILED(hr) || !controller) {
    return fail(broken(hr, "the web view controller could not be created"));
  }
  controller_ = ComPtr<wv2::ICoreWebView2Controller>(controller);
  const HRESULT got = controller_->get_CoreWebView2(view_.put());
  if (FAILED(got) || !view_) {
    return fail(broken(got, "the controller gave no web view"));
  }
  state_ = View::Open;
  configure(generation);
}

void WebViewHost::configure(uint64_t generation) {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  HRESULT hr = view_->get_Settings(settings.put());
  if (FAILED(hr) || !settings) {
    return fail(broken(hr, "the web view gave no settings"));
  }
  // Only what the page uses; everything a stranger's page would want is off.
  const struct {
    HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2Settings::*put)(BOOL);
    BOOL value;
    const char* name;
  } switches[] = {
      {&wv2::ICoreWebView2Settings::put_IsScriptEnabled, TRUE, "script"},
      {&wv2::ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE, "web messages"},
      {&wv2::ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, TRUE, "script dialogs"},
      {&wv2::ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE, "status bar"},
      {&wv2::ICoreWebView2Settings::put_AreDevToolsEnabled, options_.dev_tools ? TRUE : FALSE,
       "dev tools"},
      {&wv2::ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE, "context menus"},
      {&wv2::ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE, "host objects"},
      {&wv2::ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE, "zoom control"},
      {&wv2::ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled, FALSE, "error page"},
  };
  for (const auto& s : switches) {
    if (HRESULT r = (settings.get()->*s.put)(s.value); FAILED(r)) {
      debug_log(std::string("webview2: the setting ") + s.name + " was refused (HRESULT " +
                hresult_text(r) + ")");
    }
  }

  // Each handler serves its own view only: one closed meanwhile may still have calls on the way.
  std::weak_ptr<Alive> alive = alive_;
  const auto current = [this, alive, generation] {
    return !alive.expired() && generation == generation_;
  };
  EventRegistrationToken token{};
  const struct {
    HRESULT hr;
    const char* what;
  } added[] = {
      {view_->add_WebResourceRequested(
           make_handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
               [this, current](wv2::ICoreWebView2*,
                               wv2::ICoreWebView2WebResourceRequestedEventArgs* a) {
                 return current() ? on_resource(a) : S_OK;
               })
               .get(),
           &token),
       "add_WebResourceRequested"},
      {view_->add_WebMessageReceived(
           make_handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
               [this, current, generation](wv2::ICoreWebView2*,
                                           wv2::ICoreWebView2WebMessageReceivedEventArgs* a) {
                 return current() ? on_message(generation, a) : S_OK;
               })
               .get(),
           &token),
       "add_WebMessageReceived"},
      {view_->add_NavigationStarting(
           make_handler<wv2::ICoreWebView2NavigationStartingEventHandler>(
               [this, current](wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NavigationStartingEventArgs* a) {
                 return current() ? on_navigation_starting(a) : S_OK;
               })
               .get(),
           &token),
       "add_NavigationStarting"},
      {view_->add_NavigationCompleted(
           make_handler<wv2::ICoreWebView2NavigationCompletedEventHandler>(
               [this, current](wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NavigationCompletedEventArgs* a) {
                 return current() ? on_navigation_completed(a) : S_OK;
               })
               .get(),
           &token),
       "add_NavigationCompleted"},
      {view_->add_NewWindowRequested(
           make_handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
               [this, current](wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NewWindowRequestedEventArgs* a) {
                 return current() ? on_new_window(a) : S_OK;
               })
               .get(),
           &token),
       "add_NewWindowRequested"},
      {view_->add_ProcessFailed(
           make_handler<wv2::ICoreWebView2ProcessFailedEventHandler>(
               [this, current](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* a) {
                 return current() ? on_process_failed(a) : S_OK;
               })
               .get(),
           &token),
       "add_ProcessFailed"},
  };
  for (const auto& a : added) {
    if (FAILED(a.hr)) return fail(broken(a.hr, std::string(a.what) + " failed"));
  }
  const std::wstring filter = win::widen(std::string(kPageOrigin) + "/*");
  hr = view_->AddWebResourceRequestedFilter(filter.c_str(),
                                            wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return fail(broken(hr, "the resource filter was refused"));

  resize();
  controller_->put_IsVisible(shown_ && !minimized_ ? TRUE : FALSE);
  // Shown from the tray, a later start or the silent disarm, the window asked for the focus
  // before its view was there; the password dialog must type at once.
  if (GetFocus() == parent_ || GetForegroundWindow() == parent_) focus_wanted_ = true;
  apply_focus();

  // The page must never run without the bridge: it is navigated to once the script is in.
  const std::wstring script = win::widen(bridge_script(kBridgeHead, options_.platform));
  hr = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [this, current](HRESULT done, LPCWSTR) {
            if (!current() || closed_ || failed_) return S_OK;
            if (FAILED(done)) {
              fail(broken(done, "the bridge script was refused"));
              return S_OK;
            }
            const std::wstring start = win::widen(page_uri(options_.start_path));
            if (HRESULT nav = view_->Navigate(start.c_str()); FAILED(nav)) {
              fail(broken(nav, "the page could not be opened"));
            }
            return S_OK;
          })
          .get());
  if (FAILED(hr)) fail(broken(hr, "the bridge script was refused"));
}

void WebViewHost::fail(LoadFailure f) {
  if (failed_) return;
  failed_ = true;
  std::vector<std::string> undelivered;
  for (Outgoing& m : outbox_) {
    if (!m.event.empty()) undelivered.push_back(std::move(m.event));
  }
  outbox_.clear();
  for (Outgoing& m : gate_.take()) undelivered.push_back(std::move(m.event));
  release_view();
  if (callbacks_.failed) callbacks_.failed(f, std::move(undelivered));
}

HRESULT WebViewHost::on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  auto kind = static_cast<wv2::COREWEBVIEW2_PROCESS_FAILED_KIND>(-1);
  if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (failed_process(kind)) {
    recover(kind);
  } else {
    debug_log("webview2: a helper process of the runtime failed (ProcessFailed kind " +
              std::to_string(static_cast<int>(kind)) + "); the runtime brings it back");
  }
  return S_OK;
}

// The page is gone with its process: a new view takes its place, and what was emitted meanwhile
// waits for it. The guard never hears of it.
void WebViewHost::recover(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const std::string what = std::string(failed_process(kind)) + " (ProcessFailed kind " +
                           std::to_string(static_cast<int>(kind)) + ")";
  const auto now = std::chrono::steady_clock::now();
  while (!recoveries_.empty() && now - recoveries_.front() > kRecoveryWindow) {
    recoveries_.pop_front();
  }
  if (recoveries_.size() >= kMaxRecoveries) {
    return fail(broken(E_FAIL, what + ", the " + std::to_string(kMaxRecoveries + 1) +
                                   "th time within a minute; no new view"));
  }
  recoveries_.push_back(now);
  debug_log("webview2: " + what + "; the view is made again");
  // Nothing more goes to the page that is gone; the view is closed once this handler has
  // returned, not from inside it.
  page_ready_ = false;
  gate_.load_started();
  std::weak_ptr<Alive> alive = alive_;
  const uint64_t generation = generation_;
  const auto replace = [this, alive, generation] {
    if (alive.expired() || generation != generation_ || closed_ || failed_) return;
    close_view();
    sync();
  };
  if (!callbacks_.defer || !callbacks_.defer(replace)) replace();
}

void WebViewHost::focus() {
  focus_wanted_ = true;
  apply_focus();
}

void WebViewHost::apply_focus() {
  if (!focus_wanted_ || !controller_ || !shown_ || minimized_) return;
  focus_wanted_ = false;
  if (HRESULT hr = controller_->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      FAILED(hr)) {
    debug_log("webview2: the view did not take the focus (HRESULT " + hresult_text(hr) + ")");
  }
}

void WebViewHost::emit(std::string_view event, const Json& payload) {
  if (failed_ || closed_) return;
  Outgoing message{encode_bridge_event(event, payload), std::string(event), {}};
  if (payload.is_object()) {
    Json light = Json::object();
    bool large = false;
    for (const auto& [key, value] : payload.items()) {
      if (value.is_string() && value.get_ref<const std::string&>().size() >= kLargeText) {
        large = true;
      } else {
        light[key] = value;
      }
    }
    if (large) {
      lighten_waiting(event);
      message.lighter = encode_bridge_event(event, light);
    }
  }
  if (std::optional<Outgoing> now = gate_.pass(std::move(message))) send(std::move(*now));
}

// Ten alarms while the window is hidden kept ten screenshots for a page that shows only the
// newest: the others keep their times, steps and paths.
void WebViewHost::lighten_waiting(std::string_view event) {
  const auto lighten = [event](Outgoing& m) {
    if (m.lighter.empty() || m.event != event) return;
    m.json.swap(m.lighter);
    std::string().swap(m.lighter);  // the photo's buffer goes for good
  };
  gate_.each_waiting(lighten);
  for (Outgoing& m : outbox_) lighten(m);
}

void WebViewHost::send(Outgoing message) {
  if (page_ready_ && view_ && outbox_.empty()) {
    const std::wstring w = win::widen(message.json);
    if (SUCCEEDED(view_->PostWebMessageAsJson(w.c_str()))) return;
  }
  if (outbox_.size() >= kMaxQueued) outbox_.pop_front();
  outbox_.push_back(std::move(message));
}

void WebViewHost::send_all(std::vector<Outgoing> messages) {
  for (Outgoing& m : messages) send(std::move(m));
}

void WebViewHost::flush() {
  while (page_ready_ && view_ && !outbox_.empty()) {
    const std::wstring w = win::widen(outbox_.front().json);
    if (FAILED(view_->PostWebMessageAsJson(w.c_str()))) return;
    outbox_.pop_front();
  }
}

void WebViewHost::reply(std::optional<BridgeId> id, const InvokeOutcome& out) {
  send({encode_bridge_reply(id, out), {}, {}});
}

HRESULT WebViewHost::on_message(uint64_t generation,
                                wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  if (FAILED(args->get_Source(source.put())) || !is_own_uri(narrow(source.str()))) {
    return S_OK;  // another origin's frame: not ours to answer
  }
  CoString raw;
  if (FAILED(args->TryGetWebMessageAsString(raw.put()))) {
    reply(std::nullopt, {false, nullptr, "invalid message from the page: expected JSON text"});
    return S_OK;
  }
  const std::wstring w = raw.str();
  Result<std::string> text = utf16_to_utf8(std::u16string(w.begin(), w.end()));
  if (!text) {
    reply(std::nullopt, {false, nullptr, "invalid message from the page: " + text.error()});
    return S_OK;
  }
  BridgeRequest req = decode_bridge_request(*text);
  if (!req.message) {
    reply(req.id, {false, nullptr, req.message.error()});
    return S_OK;
  }
  if (!req.id) {
    reply(std::nullopt, {false, nullptr, "invalid message from the page: no request id"});
    return S_OK;
  }
  const BridgeMessage& msg = *req.message;
  if (msg.cmd == kStartDragCommand) {
    if (callbacks_.start_drag) callbacks_.start_drag();
    reply(req.id, {true, nullptr, {}});
    return S_OK;
  }
  if (!callbacks_.command) {
    reply(req.id, {false, nullptr, "no command handler"});
    return S_OK;
  }
  const BridgeId id = *req.id;
  gate_.asked(id);
  std::weak_ptr<Alive> alive = alive_;
  // An answer for a page that has gone meanwhile reaches no one: the next page asks again.
  const bool now = callbacks_.command(msg, [this, alive, generation, id](const InvokeOutcome& out) {
    if (alive.expired() || generation != generation_) return;
    reply(id, out);
    send_all(gate_.answered(id));
  });
  if (!now && generation == generation_) send_all(gate_.answered(id));
  return S_OK;
}

HRESULT WebViewHost::on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) {
    return S_OK;
  }
  const AssetResponse r = asset_response(narrow(uri.str()));
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
  if (!body || !env_) return E_OUTOFMEMORY;
  const std::wstring reason = win::widen(r.reason);
  const std::wstring headers = win::widen(r.headers);
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = env_->CreateWebResourceResponse(body.get(), r.status, reason.c_str(),
                                               headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

HRESULT WebViewHost::on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  CoString raw;
  args->get_Uri(raw.put());
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  const std::string uri = narrow(raw.str());
  const NavigationDecision d = decide_navigation({uri, is_own_uri(uri), false, user != FALSE});
  if (d.kind == NavigationDecision::Kind::Load) {
    // Whatever is posted now would reach no one: it waits for the load.
    page_ready_ = false;
    gate_.load_started();
    return S_OK;
  }
  args->put_Cancel(TRUE);
  leave(uri, d);
  return S_OK;
}

HRESULT WebViewHost::on_navigation_completed(wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL ok = FALSE;
  args->get_IsSuccess(&ok);
  // A cancelled navigation completes unsuccessfully; the page it left is still listening, or
  // the next successful load takes the queue.
  if (!ok) return S_OK;
  page_ready_ = true;
  flush();
  send_all(gate_.loaded());
  return S_OK;
}

HRESULT WebViewHost::on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  CoString raw;
  args->get_Uri(raw.put());
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  args->put_Handled(TRUE);  // one window only: no popup, ever
  const std::string uri = narrow(raw.str());
  const NavigationDecision d = decide_navigation({uri, is_own_uri(uri), true, user != FALSE});
  if (d.kind == NavigationDecision::Kind::LoadInMainWindow) {
    const std::wstring w = win::widen(uri);
    if (view_) view_->Navigate(w.c_str());
  } else {
    leave(uri, d);
  }
  return S_OK;
}

void WebViewHost::leave(const std::string& uri, const NavigationDecision& decision) {
  if (decision.open) {
    if (callbacks_.open_elsewhere) callbacks_.open_elsewhere(uri);
  } else if (!decision.log.empty()) {
    debug_log(decision.log);
  }
}

void WebViewHost::resize() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(parent_, &client);
  controller_->put_Bounds(client);
}

void WebViewHost::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::close() {
  if (closed_) return;
  closed_ = true;
  alive_.reset();
  release_view();
}

}  // namespace lidward::shell::win32
