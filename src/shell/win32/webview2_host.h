#pragma once
// The page in a WebView2 controller inside the main window: the embedded assets served from
// https://lidward.invalid/, the bridge script, page commands by id, events queued across
// navigations, and a clicked web address handed to the opener (shell/page_rules.h). The view lives
// only while the window is shown, as the Linux page process does: a real runtime keeps a browser,
// a renderer and a GPU process for it, 100 MiB and more. What is emitted meanwhile waits for the
// next page (shell/page_gate.h). A browser or renderer that goes away is replaced. UI thread
// only.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/page_gate.h"
#include "shell/page_rules.h"
#include "shell/shell.h"
#include "shell/win32/com.h"
#include "shell/win32/webview2_abi.h"
#include "shell/win32/webview2_loader.h"

namespace lidward::shell::win32 {

// The asset a request for `uri` is answered with: the path of an own URI, percent-decoded as
// UTF-8 (query and fragment dropped); nothing for another origin or a malformed path.
std::optional<std::string> own_asset_path(std::string_view uri);
bool is_own_uri(std::string_view uri);
// The page's address for an asset path ("/index.html" -> "https://lidward.invalid/index.html").
std::string page_uri(std::string_view path);

// A response as the resource handler builds it.
struct AssetResponse {
  int status = 404;
  std::string_view reason;
  std::string headers;  // "Name: value\r\n..." as CreateWebResourceResponse takes them
  std::string_view body;
};
AssetResponse asset_response(std::string_view uri);

struct HostOptions {
  LoaderSettings loader;
  std::string start_path = "/index.html";
  // {os, defaultPhotoFolder}, for __SHELL__.platform.
  Json platform = Json::object();
  bool dev_tools = false;
};

struct HostCallbacks {
  // A page command (never the drag), asked on the UI thread; `answer` takes its outcome there,
  // at once (true) or once a slow command has answered (false).
  std::function<bool(const BridgeMessage&, std::function<void(InvokeOutcome)> answer)> command;
  // Runs a task on the UI thread after what is queued there: a view is never closed or made from
  // inside one of its own handlers, nor from inside the window's own position change.
  PostToUi defer;
  // The header strip was pressed: move the window.
  std::function<void()> start_drag;
  // A web address the user clicked, leaving the embedded pages.
  std::function<void(const std::string& uri)> open_elsewhere;
  // There will be no page: no runtime, too old a runtime, or a creation that failed. Events
  // that were waiting for the page are handed on with it, in order.
  std::function<void(const LoadFailure&, std::vector<std::string> undelivered_events)> failed;
};

class WebViewHost {
 public:
  WebViewHost(HWND parent, HostOptions options, HostCallbacks callbacks);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Makes the view if the parent is shown: the environment, then the controller, its settings,
  // handlers and script, then the first navigation.
  void start();
  // Queues an event for the page (sent at once while a settled page listens).
  void emit(std::string_view event, const Json& payload);
  // The parent's client area changed, or it moved.
  void resize();
  void parent_moved();
  // The parent was shown or hidden, minimised or not. Hidden, the view is closed and the
  // environment let go; shown again, they are made anew. Minimised, the view is only invisible.
  void set_shown(bool shown, bool minimized);
  // The view takes the keyboard focus, now or as soon as it is there.
  void focus();
  // Closes the controller for good; nothing reaches the page afterwards.
  void close();

  bool failed() const { return failed_; }

 private:
  struct Alive {};
  struct Outgoing {
    std::string json;
    std::string event;  // empty for a reply
    // The same event without its large texts (an alarm's photo), which it gives up while it
    // waits once a newer one of its name brings its own; empty: it has none.
    std::string lighter;
  };
  enum class View { None, Opening, Open };

  void sync();
  void sync_later();
  void open_view();
  void close_view();
  void release_view();
  void on_environment(uint64_t generation, ComPtr<wv2::ICoreWebView2Environment> env,
                      const LoadFailure* failure);
  void on_controller(uint64_t generation, HRESULT hr, wv2::ICoreWebView2Controller* controller);
  void configure(uint64_t generation);
  void fail(LoadFailure f);
  void recover(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void apply_focus();
  void send(Outgoing message);
  // A new event of this name brings large texts: the waiting ones of that name let theirs go.
  void lighten_waiting(std::string_view event);
  void send_all(std::vector<Outgoing> messages);
  void flush();
  HRESULT on_message(uint64_t generation, wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(wv2::ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  void leave(const std::string& uri, const NavigationDecision& decision);
  void reply(std::optional<BridgeId> id, const InvokeOutcome& out);

  HWND parent_;
  HostOptions options_;
  HostCallbacks callbacks_;
  // Callbacks the runtime still holds find out through this whether the host is gone.
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  ComPtr<wv2::ICoreWebView2Environment> env_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> view_;
  View state_ = View::None;
  // Which view: a late completion, event or answer belongs to the one that asked, or to none.
  uint64_t generation_ = 0;
  bool failed_ = false;
  bool closed_ = false;
  bool shown_ = false;
  bool minimized_ = false;
  bool sync_queued_ = false;
  bool focus_wanted_ = false;
  // True from a completed navigation of our page until the next one starts.
  bool page_ready_ = false;
  PageGate<Outgoing> gate_;      // events, until the page has settled
  std::deque<Outgoing> outbox_;  // what was let through while no document listened
  std::deque<std::chrono::steady_clock::time_point> recoveries_;  // the last minute's
};

}  // namespace lidward::shell::win32
