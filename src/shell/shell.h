#pragma once
// The shell: our own small web-view host. One interface, several backends (headless/, gtk/,
// win32/). Everything on App and Window may be called from any thread; backends marshal to their
// UI thread.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/state.h"
#include "support/json.h"
#include "support/result.h"

namespace lidward::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 480;  // logical pixels
  int height = 600;
  bool resizable = false;
  bool centered = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
};

// Built-in application context handed to the backend.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::span<const Asset> assets;
  std::string icon_name;  // themed icon name or file path of the application icon; may be empty
  // Values the page learns through __SHELL__.platform.
  std::string os;
  std::string default_photo_folder;
};

// Minimized: the owner minimised the window (not a focus loss, not a hide of ours).
enum class WindowEventKind { CloseRequested, Minimized, Other };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Each returns false when the operation could not be done; callers ignore failures.
  virtual bool hide() = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  // The native "restore" (Windows ShowWindow(SW_RESTORE)): shows a hidden window, restores a
  // minimised one and activates it. False when there is no native window.
  virtual bool restore() = 0;
  // Installs the window event hook; called on the UI thread for each event of this window.
  virtual void on_event(std::function<void(WindowEvent&)> hook) = 0;
  // Whether the owner can see the window now (shown, perhaps minimised), as far as the backend
  // knows; a hide asked for and not yet done counts as hidden.
  virtual bool shown() const { return true; }
};

// What a program asks of a window, by the names the page channel and the headless driver's
// effect lines carry ("hide", "show", "unminimize", "focus", "restore").
enum class WindowOp { Hide, Show, Unminimize, Focus, Restore };
std::string_view window_op_name(WindowOp op);
std::optional<WindowOp> window_op_named(std::string_view name);

// A window whose five operations are one of the backend's.
class OpWindow : public Window {
 public:
  explicit OpWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const final { return label_; }
  bool hide() final { return apply(WindowOp::Hide); }
  bool show() final { return apply(WindowOp::Show); }
  bool unminimize() final { return apply(WindowOp::Unminimize); }
  bool set_focus() final { return apply(WindowOp::Focus); }
  bool restore() final { return apply(WindowOp::Restore); }

 protected:
  virtual bool apply(WindowOp op) = 0;

 private:
  std::string label_;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
  static MenuItem item(std::string id, std::string label) {
    return MenuItem{std::move(id), std::move(label), true, false};
  }
  static MenuItem separator_item() { return MenuItem{"", "", true, true}; }
};

// Why App::hold_pointer(true) fails on a shell that has no way to hold the pointer yet.
inline constexpr std::string_view kPointerHoldUnsupported =
    "this shell cannot hold the pointer yet: clicks and wheel steps reach the window under it";

class App;
using AppHandle = std::shared_ptr<App>;

struct TrayConfig {
  std::vector<MenuItem> menu;
  std::string tooltip;
  bool use_app_icon = true;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  // Called on the UI thread with the chosen item's id.
  std::function<void(const AppHandle&, const std::string& id)> on_menu;
};

// What the tray shows now: the icon (a themed icon name of the application, resolved by the
// backend beside the program or in the icon theme), its title/tooltip, and the menu items that
// cannot apply (greyed; choosing them does nothing).
struct TrayState {
  std::string icon;
  std::string tooltip;
  std::vector<std::string> disabled_items;
};

// The application handle. Copies (shared_ptr) may be kept and used from any thread.
class App {
 public:
  virtual ~App() = default;
  // Sends a named event with a JSON payload to the page. Events from one thread arrive in order;
  // events emitted before the page has loaded are kept and delivered once it has. False when the
  // event could not be queued.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
  // A large text that an event emitted soon may carry as a top-level value of its payload: a
  // shell may send it to the page ahead, and then that event without it; what the page's
  // handlers get is the same either way. A later stage replaces it; "" lets it go. By default
  // nothing goes ahead.
  // By value: a shell that sends it keeps it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void stage(std::string text) { (void)text; }
  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Builds the tray icon and its menu (UI thread, from the setup hook).
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Ends the application with this exit code. The process ends without tearing down globals, so
  // live detached threads cannot crash it on the way out.
  [[noreturn]] virtual void exit(int code) = 0;
  virtual StateRegistry& state() = 0;
  // While the guard is armed, typed keys must reach no other program: hold=true grabs the
  // keyboard for this application (or confirms that the grab is still held), hold=false lets it
  // go. Our own windows go on receiving their keys, and the guard's input port still sees every
  // key. Idempotent; callable from any thread; waits at most about a second for the UI thread
  // (the request still runs there afterwards). Fails with the reason, for example when another
  // program already holds the keyboard.
  virtual Result<void> hold_keyboard(bool hold) = 0;
  // The same for the pointer's buttons and wheel while armed: a click or a wheel step must reach
  // no other program's window (the owner's open document). Our own windows keep their pointer
  // input; the guard's input port still sees every button. A shell that cannot hold the pointer
  // says so: by default letting go succeeds and holding fails with kPointerHoldUnsupported.
  virtual Result<void> hold_pointer(bool hold) {
    if (!hold) return success();
    return fail(std::string(kPointerHoldUnsupported));
  }
  // The session is about to be locked: whatever of ours holds the keyboard or the pointer besides
  // the holds above (an open tray menu) lets go, so the locker can take them. Any thread; by
  // default there is nothing to let go.
  virtual void yield_to_locker() {}
  // Changes what the tray shows (any thread; applied on the UI thread). Fails when there is no
  // tray.
  virtual Result<void> set_tray_state(const TrayState& state) = 0;
  // A desktop notification (any thread, never blocks on the notification service). Fails when
  // the desktop has no notification service; callers ignore failures.
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // Whether a tray host shows our tray icon (a StatusNotifier watcher or an XEmbed system tray).
  // False means the window is the only way back to the program.
  virtual bool tray_available() = 0;
  // `changed` hears, on the UI thread, each later change of tray_available(): a panel that
  // starts after the program (common at autostart), or one that goes. By default none is seen.
  // By value: a shell that watches keeps it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void watch_tray_host(std::function<void(bool available)> changed) { (void)changed; }
  // The desktop's own folder chooser, opened at `start` (may be empty) with `title`: the folder
  // the owner chose, or nullopt when they cancelled. Waits for the owner; never call it on the UI
  // thread. Fails where the desktop offers none.
  virtual Result<std::optional<std::string>> choose_folder(std::string_view title,
                                                           std::string_view start) {
    (void)title;
    (void)start;
    return fail("这里没有文件夹选择对话框，请直接输入文件夹路径");
  }
};

// A page command as the shell hands it to the handler.
struct Invocation {
  std::string_view command;
  const Json& args;  // always an object
  const AppHandle& app;
};

// What the handler answers. Unknown and BadArgs are turned into the shell's own rejections.
// Later: a slow command (a camera probe, a mail server) checked its arguments and took what it
// needs; `work` gives the answer and may run on any thread, so the UI thread need not wait.
struct Reply {
  enum class Kind { Value, Failure, Unknown, BadArgs, Later };
  Kind kind = Kind::Value;
  Json value;        // Value
  std::string text;  // Failure: the command's text; BadArgs: the shell's message
  std::function<Reply()> work;  // Later; a Later reply of its own counts as a failure

  static Reply ok(Json v = nullptr) { return Reply{Kind::Value, std::move(v), {}, {}}; }
  static Reply failure(std::string t) { return Reply{Kind::Failure, nullptr, std::move(t), {}}; }
  static Reply unknown() { return Reply{Kind::Unknown, nullptr, {}, {}}; }
  static Reply bad_args(std::string t) { return Reply{Kind::BadArgs, nullptr, std::move(t), {}}; }
  static Reply later(std::function<Reply()> w) {
    return Reply{Kind::Later, nullptr, {}, std::move(w)};
  }
};

using CommandHandler = std::function<Reply(const Invocation&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;

// The answer the page's invoke() settles with: resolved with `value` or rejected with `error`.
struct InvokeOutcome {
  bool ok = false;
  Json value;
  std::string error;
};

// Why App::hold_keyboard(true) failed when another program (a locker, an open menu) has the
// keyboard.
inline constexpr std::string_view kKeyboardTakenMessage = "another program holds the keyboard";
// The same for App::hold_pointer(true).
inline constexpr std::string_view kPointerTakenMessage = "another program holds the pointer";

// The application-version command every backend answers itself ("shell:app_version").
inline constexpr std::string_view kAppVersionCommand = "shell:app_version";

// Shared by every backend: built-in commands, the handler, and the shell's rejection texts. A
// command that answers later is waited for here, on the calling thread.
InvokeOutcome dispatch_command(const AppContext& ctx, const CommandHandler& handler,
                               std::string_view command, const Json& args, const AppHandle& app);

// The same for a UI thread that must not wait: `done` gets the outcome, at once (true) or, for a
// command that answers later, from a thread of its own once it has (false). Whoever shows the
// answer takes it back to its UI thread.
bool dispatch_command_async(const AppContext& ctx, const CommandHandler& handler,
                            std::string_view command, const Json& args, const AppHandle& app,
                            const std::function<void(InvokeOutcome)>& done);

// The shell's rejection texts.
std::string unknown_command_message(std::string_view command);
// "command X failed: WHAT" for an exception that escaped the handler ("command X failed" when it
// carried no text).
std::string command_failed_message(std::string_view command, std::string_view what);
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason);

// What the program hands to a backend: everything a builder collects before run.
struct Application {
  AppContext context;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandHandler handler;
  SetupHook setup;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the application and runs its event loop on this thread: creates the main window from
  // the configuration, then runs the setup hook (a failure of either ends the process). Returns the
  // exit code if the loop ever returns, or the build error text.
  virtual Result<int> run(Application app) = 0;
};

// `inner`, with `step` run on the UI thread at the end of the application's setup hook, whatever
// the hook answered.
std::unique_ptr<Backend> with_setup_step(std::unique_ptr<Backend> inner,
                                         std::function<void(const AppHandle&)> step);

}  // namespace lidward::shell
