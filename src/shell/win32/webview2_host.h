#pragma once
// The page in a WebView2 controller inside the main window: the embedded assets served from
// https://lidward.invalid/, the bridge script, page commands by id, events queued across
// navigations, and a clicked web address handed to the opener (shell/page_rules.h). UI thread
// only.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_protocol.h"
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
  // at once or once a slow command has answered.
  std::function<void(const BridgeMessage&, std::function<void(InvokeOutcome)> answer)> command;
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

  // Starts the environment; the controller, its settings, handlers and script follow, then the
  // first navigation.
  void start();
  // Queues an event for the page (sent at once while a page is loaded and listening).
  void emit(std::string_view event, const Json& payload);
  // The parent's client area changed, was shown or hidden, or moved.
  void resize();
  void set_visible(bool visible);
  void parent_moved();
  // Closes the controller; nothing reaches the page afterwards.
  void close();

  bool failed() const { return failed_; }
  bool page_ready() const { return page_ready_; }

 private:
  struct Alive {};
  void on_environment(ComPtr<wv2::ICoreWebView2Environment> env, const LoadFailure* failure);
  void on_controller(HRESULT hr, wv2::ICoreWebView2Controller* controller);
  void configure();
  void fail(LoadFailure f);
  struct Outgoing {
    std::string json;
    std::string event;  // empty for a reply
  };
  void send(Outgoing message);
  void flush();
  HRESULT on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(wv2::ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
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
  bool failed_ = false;
  bool closed_ = false;
  bool visible_ = true;
  // True from a completed navigation of our page until the next one starts.
  bool page_ready_ = false;
  std::deque<Outgoing> outbox_;  // messages for the page while none listens
};

}  // namespace lidward::shell::win32
