#pragma once
// The Win32 shell: the main window, the notification-area icon with its menu, close-request
// interception, marshalling to the UI thread. The page's web view (WebView2) is not part of it
// yet: until it is, events for the page go to the event sink and page commands enter through
// Win32App::invoke. No Windows header here.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace lidward::shell::win32 {

struct Options {
  // Every event emitted for the page, on the UI thread, in emission order.
  std::function<void(std::string_view event, const Json& payload)> event_sink;
  // Window class of the main window (tests use their own so they find only their window).
  std::wstring window_class = L"LidwardMainWindow";
};

class Win32App;

class Win32Backend : public Backend {
 public:
  explicit Win32Backend(Options options = {});
  ~Win32Backend() override;
  // Creates the main window, then runs the setup hook (a failure of either is returned as the
  // build error), then the message loop on this thread until the application ends.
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
  // Native handles, for tests and the future web view (HWND values as integers).
  virtual uintptr_t main_hwnd() const = 0;
  virtual uintptr_t tray_hwnd() const = 0;
  // The message the tray icon sends to tray_hwnd() (lParam: the mouse message).
  virtual unsigned tray_callback_message() const = 0;
  // Ends the message loop: run() returns this code. Unlike exit(), the process lives on.
  virtual void quit(int code) = 0;
};

}  // namespace lidward::shell::win32
