#pragma once
// The headless shell: the whole shell interface without any window system. The main window is a
// small state record; window operations, events and the exit are reported to sinks supplied by
// whoever creates the backend (the driver prints them, tests collect them). Everything the
// desktop shells run on their UI thread (commands, tray items, close requests) runs here on the
// thread that called Backend::run, inside the loop function, one at a time.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace lidward::shell::headless {

// What the desktop would show of the main window.
struct WindowState {
  bool visible = true;
  bool focused = true;
  bool minimized = false;
  bool closed = false;  // a close request was not prevented
};

// The keyboard's or the pointer's grab as the desktop would see it.
struct HoldState {
  bool held = false;   // this application holds the device
  bool taken = false;  // another program holds it: our grabs fail
  int grabs = 0;       // grabs taken (not the confirmations of a grab already held)
  int asked = 0;       // grabs asked for, confirmations and failures included
  int releases = 0;
};
using KeyboardState = HoldState;

struct Sinks {
  // Every emitted event, from any thread, in emission order.
  std::function<void(std::string_view event, const Json& payload)> event;
  // Platform effects of the shell itself: {"effect": "window", "op": ...}.
  std::function<void(const Json& effect)> effect;
  // Called once by App::exit before the process ends. May end the process itself.
  std::function<void(int code)> exit;
};

class HeadlessWindow : public OpWindow {
 public:
  HeadlessWindow(std::string label, const WindowConfig& config,
                 std::function<void(const Json&)> effect);

  void on_event(std::function<void(WindowEvent&)> hook) override;
  bool shown() const override;

  WindowState state() const;
  // The user minimises the window (no effect line: it is the user's act, not the program's); the
  // window event hook hears of it. Call on the loop thread.
  void minimize();
  // Runs the window event hook with any other event (a focus change). Call on the loop thread.
  void fire_event(WindowEvent& ev);
  // Runs the window event hook with a close request; without prevention the window closes.
  // Returns true when the window is still open afterwards. Call on the loop thread.
  bool request_close();

 private:
  bool apply(WindowOp op) override;

  std::function<void(const Json&)> effect_;
  mutable std::mutex mu_;
  WindowState state_;
  std::function<void(WindowEvent&)> hook_;
};

class HeadlessApp : public App, public std::enable_shared_from_this<HeadlessApp> {
 public:
  HeadlessApp(Application application, Sinks sinks);

  bool emit(std::string_view event, const Json& payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<void> create_tray(TrayConfig config) override;
  [[noreturn]] void exit(int code) override;
  StateRegistry& state() override { return *application_.states; }
  // Changes are reported as {"effect": "keyboard", "op": "grab" | "release"}; a confirmation of
  // a grab already held and a release of none report nothing.
  Result<void> hold_keyboard(bool hold) override;
  // The same as {"effect": "pointer", ...}.
  Result<void> hold_pointer(bool hold) override;
  // Both recorded (no effect line: the tray and the desktop are read, see tray_state() and
  // notifications()).
  Result<void> set_tray_state(const TrayState& state) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  bool tray_available() override;
  void watch_tray_host(std::function<void(bool available)> changed) override;
  // Reported as {"effect": "choose_folder", "title", "start"}; answers what the driver set with
  // set_folder_choice (by default the shell interface's refusal).
  Result<std::optional<std::string>> choose_folder(std::string_view title,
                                                   std::string_view start) override;

  KeyboardState keyboard() const;
  HoldState pointer() const;
  // Whether the desktop has a tray host (true unless told otherwise). Set before run(), or later
  // as a panel that starts or ends: the watcher hears of the change.
  void set_tray_available(bool available);
  // What the desktop's folder chooser answers from now on: a folder, nullopt (cancelled), or a
  // failure.
  void set_folder_choice(Result<std::optional<std::string>> choice);
  // What the tray shows now, once the core has said (none before).
  std::optional<TrayState> tray_state() const;
  struct Notification {
    std::string title;
    std::string body;
  };
  std::vector<Notification> notifications() const;
  // Another program (a locker, a menu) takes or lets go of the keyboard. Taking it while this
  // application holds it fails, as on a desktop.
  Result<void> set_keyboard_taken(bool taken);
  Result<void> set_pointer_taken(bool taken);

  // The page's invoke(): built-in commands, then the core's handler, through the shell's
  // dispatch. Runs one call at a time. An exception escaping a command becomes its failure.
  InvokeOutcome invoke(std::string_view command, const Json& args);
  // Fires a tray menu item as a click would. Fails when there is no tray, no such item, or the
  // item is greyed.
  Result<void> fire_tray_item(const std::string& id);
  // A close request on a window (the title bar's close button). Fails for an unknown label.
  Result<void> close_request(std::string_view label = "main");
  // The user minimises a window (the title bar's minimise button). Fails for an unknown label.
  Result<void> minimize(std::string_view label = "main");

  // The recorded tray (menu, tooltip), once the setup hook has built it.
  std::optional<TrayConfig> tray() const;
  std::shared_ptr<HeadlessWindow> main_window() const;
  const AppContext& context() const { return application_.context; }
  // False once every window has closed: the event loop is over.
  bool running() const;

  // Backend use: creates the main window from the configuration.
  void create_main_window();

 private:
  Application application_;
  Sinks sinks_;
  std::recursive_mutex loop_mu_;  // one command, tray item or close request at a time
  mutable std::mutex mu_;
  std::shared_ptr<HeadlessWindow> main_;
  std::optional<TrayConfig> tray_;
  std::optional<TrayState> tray_state_;
  bool tray_available_ = true;
  std::function<void(bool)> tray_watcher_;
  std::optional<Result<std::optional<std::string>>> folder_choice_;
  std::vector<Notification> notifications_;
  KeyboardState keyboard_;
  HoldState pointer_;
};

using HeadlessAppPtr = std::shared_ptr<HeadlessApp>;

// The event loop body: gets the running application after the setup hook, returns the exit code
// when the loop ends on its own.
using LoopFn = std::function<int(const HeadlessAppPtr&)>;

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend(Sinks sinks, LoopFn loop);
  // Called with the application as soon as it exists, before the window and the setup hook.
  void on_built(std::function<void(const HeadlessAppPtr&)> hook) { on_built_ = std::move(hook); }

  // Creates the application and its main window, runs the setup hook (a failure ends the process
  // with code 1), then the loop function.
  Result<int> run(Application app) override;
  HeadlessAppPtr app() const { return app_; }

 private:
  Sinks sinks_;
  LoopFn loop_;
  std::function<void(const HeadlessAppPtr&)> on_built_;
  HeadlessAppPtr app_;
};

}  // namespace lidward::shell::headless
