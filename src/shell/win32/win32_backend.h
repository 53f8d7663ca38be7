#pragma once
// The Win32 shell: the main window with the page in WebView2, the notification-area icon with
// its menu, close-request interception, marshalling to the UI thread. No Windows header here.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/opener.h"
#include "platform/windows/win_adapters.h"
#include "shell/shell.h"
#include "shell/win32/webview2_settings.h"

namespace lidward::shell::win32 {

struct WebViewOptions {
  LoaderSettings loader;
  // Dev tools for the page; they are also on when LIDWARD_AUTOMATION=1 is in the environment.
  bool dev_tools = false;
};

struct Options {
  // Sees every event emitted for the page, on the UI thread, in emission order.
  std::function<void(std::string_view event, const Json& payload)> event_sink;
  // Window class of the main window (tests use their own so they find only their window).
  std::wstring window_class = L"LidwardMainWindow";
  // The page in WebView2. Without it the main window stays empty (the window and tray tests).
  std::optional<WebViewOptions> webview;
  // Takes every navigation that leaves the embedded pages; must outlive the backend.
  Opener* opener = nullptr;
  // When the web view could not be made: for each event the page would have had, the command the
  // page answers it with, if any, run as if the page had sent it (closing, above all).
  std::function<std::optional<std::string>(std::string_view event)> page_answer;
  // How long a call from another thread waits for the UI thread (busy, for example capturing the
  // screen while arming) before it gives up; the operation still runs, its result is unknown.
  std::chrono::milliseconds cross_thread_wait = std::chrono::seconds(10);
  // The tray's icon for each TrayState::icon name: an icon resource of the program. A name not
  // listed shows the application's icon (resource 1).
  std::vector<std::pair<std::string, int>> tray_icons;
  // Someone other than the user at the window asks the process to end: a WM_CLOSE that did not
  // come from the window's own close (taskkill), the session's end (WM_QUERYENDSESSION, which
  // may still be cancelled: `ending` false; then WM_ENDSESSION), a console's control event.
  // `what` names the request ("WM_CLOSE", "CTRL_C_EVENT", ...). Runs on the UI thread, a
  // console's on a thread of its own; it ends the process itself (App::exit) when it should.
  // Without it a WM_CLOSE from outside ends the message loop and the rest take their default.
  std::function<void(const AppHandle& app, std::string_view what, bool ending)> on_end_request;
  // Takes every key that App::hold_keyboard keeps from other programs, at once, on the hook's
  // thread: the guard's input port, which on Windows never hears those keys otherwise. Without it
  // hold_keyboard holds nothing and says so.
  std::function<void(const win::KeyStroke&)> held_keys;
  // The same for each click and wheel step that App::hold_pointer keeps from other programs.
  // Without it hold_pointer holds nothing and says so.
  std::function<void()> held_buttons;
};

class Win32App;

class Win32Backend : public Backend {
 public:
  explicit Win32Backend(Options options = {});
  ~Win32Backend() override;
  // Creates the main window, then runs the setup hook (a failure of either is returned as the
  // build error), starts the web view (COM initialised apartment-threaded on this thread), then
  // runs the message loop on this thread until the application ends.
  Result<int> run(Application app) override;
  // Called on the UI thread once the application exists, after the setup hook.
  void on_started(std::function<void(const std::shared_ptr<Win32App>&)> hook);

 private:
  Options options_;
  std::function<void(const std::shared_ptr<Win32App>&)> on_started_;
};

class Win32App : public App {
 public:
  // The page's invoke(): runs the command on the UI thread and gives its outcome.
  virtual InvokeOutcome invoke(std::string_view command, const Json& args) = 0;
  // Native handles, for tests (HWND values as integers).
  virtual uintptr_t main_hwnd() const = 0;
  virtual uintptr_t tray_hwnd() const = 0;
  // The message the tray icon sends to tray_hwnd() (lParam: the mouse message).
  virtual unsigned tray_callback_message() const = 0;
  // Runs fn on the UI thread after everything posted before it; false when it cannot be queued.
  virtual bool post_to_ui(std::function<void()> fn) = 0;
  // Ends the message loop: run() returns this code. Unlike exit(), the process lives on.
  virtual void quit(int code) = 0;
};

}  // namespace lidward::shell::win32
