#include "shell/headless/headless.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace lidward::shell::headless {

HeadlessWindow::HeadlessWindow(std::string label, const WindowConfig& config,
                               std::function<void(const Json&)> effect)
    : OpWindow(std::move(label)), effect_(std::move(effect)) {
  state_.visible = config.visible;
  state_.focused = config.visible && config.focused;
}

bool HeadlessWindow::apply(WindowOp op) {
  // The effect line is written under the window's lock so that the order of the lines is the
  // order of the state changes, whichever threads made them.
  std::lock_guard lock(mu_);
  if (state_.closed) return false;
  WindowState& s = state_;
  switch (op) {
    case WindowOp::Hide:
      s.visible = false;
      s.focused = false;
      break;
    case WindowOp::Show:
      s.visible = true;
      break;
    case WindowOp::Unminimize:
      s.minimized = false;
      break;
    case WindowOp::Focus:
      s.focused = true;
      break;
    case WindowOp::Restore:
      s.visible = true;
      s.minimized = false;
      s.focused = true;
      break;
  }
  if (effect_) effect_(Json{{"effect", "window"}, {"op", window_op_name(op)}});
  return true;
}

bool HeadlessWindow::shown() const {
  std::lock_guard lock(mu_);
  return state_.visible && !state_.closed;
}

void HeadlessWindow::on_event(std::function<void(WindowEvent&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

WindowState HeadlessWindow::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void HeadlessWindow::minimize() {
  std::function<void(WindowEvent&)> hook;
  {
    std::lock_guard lock(mu_);
    if (state_.closed) return;
    state_.minimized = true;
    state_.focused = false;
    hook = hook_;
  }
  WindowEvent ev(WindowEventKind::Minimized);
  // The hook may hide this window, so it runs without the window's lock.
  if (hook) hook(ev);
}

void HeadlessWindow::fire_event(WindowEvent& ev) {
  std::function<void(WindowEvent&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (hook) hook(ev);
}

bool HeadlessWindow::request_close() {
  std::function<void(WindowEvent&)> hook;
  {
    std::lock_guard lock(mu_);
    if (state_.closed) return false;
    hook = hook_;
  }
  WindowEvent ev(WindowEventKind::CloseRequested);
  // The hook may hide or show this window, so it runs without the window's lock.
  if (hook) hook(ev);
  if (ev.close_prevented()) return true;
  std::lock_guard lock(mu_);
  state_ = WindowState{false, false, false, true};
  if (effect_) effect_(Json{{"effect", "window"}, {"op", "close"}});
  return false;
}

HeadlessApp::HeadlessApp(Application application, Sinks sinks)
    : application_(std::move(application)), sinks_(std::move(sinks)) {}

bool HeadlessApp::emit(std::string_view event, const Json& payload) {
  if (!sinks_.event) return false;
  sinks_.event(event, payload);
  return true;
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (!main_ || main_->label() != label || main_->state().closed) return nullptr;
  return main_;
}

Result<void> HeadlessApp::create_tray(TrayConfig config) {
  std::lock_guard lock(mu_);
  tray_ = std::move(config);
  return success();
}

void HeadlessApp::exit(int code) {
  if (sinks_.exit) sinks_.exit(code);
  std::fflush(nullptr);
  // No static destructors: detached monitor and alarm threads may still be running.
  std::_Exit(code);
}

namespace {

// Under the application's lock like the window's effects: the lines come in the order of the
// changes.
Result<void> change_hold(HoldState& device, bool hold, std::string_view taken_message,
                         const char* effect, const Sinks& sinks) {
  if (hold) ++device.asked;
  if (hold == device.held) return success();
  if (hold && device.taken) return fail(std::string(taken_message));
  device.held = hold;
  ++(hold ? device.grabs : device.releases);
  if (sinks.effect) sinks.effect(Json{{"effect", effect}, {"op", hold ? "grab" : "release"}});
  return success();
}

}  // namespace

Result<void> HeadlessApp::hold_keyboard(bool hold) {
  std::lock_guard lock(mu_);
  return change_hold(keyboard_, hold, kKeyboardTakenMessage, "keyboard", sinks_);
}

Result<void> HeadlessApp::hold_pointer(bool hold) {
  std::lock_guard lock(mu_);
  return change_hold(pointer_, hold, kPointerTakenMessage, "pointer", sinks_);
}

Result<void> HeadlessApp::set_tray_state(const TrayState& state) {
  std::lock_guard lock(mu_);
  if (!tray_) return fail("there is no tray");
  tray_state_ = state;
  return success();
}

Result<void> HeadlessApp::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  notifications_.push_back({std::string(title), std::string(body)});
  return success();
}

bool HeadlessApp::tray_available() {
  std::lock_guard lock(mu_);
  return tray_available_;
}

void HeadlessApp::set_tray_available(bool available) {
  std::function<void(bool)> watcher;
  {
    std::lock_guard lock(mu_);
    if (tray_available_ != available) watcher = tray_watcher_;
    tray_available_ = available;
  }
  if (watcher) watcher(available);
}

void HeadlessApp::watch_tray_host(std::function<void(bool available)> changed) {
  std::lock_guard lock(mu_);
  tray_watcher_ = std::move(changed);
}

Result<std::optional<std::string>> HeadlessApp::choose_folder(std::string_view title,
                                                              std::string_view start) {
  if (sinks_.effect) {
    sinks_.effect(Json{{"effect", "choose_folder"}, {"title", title}, {"start", start}});
  }
  std::lock_guard lock(mu_);
  if (folder_choice_) return *folder_choice_;
  return App::choose_folder(title, start);
}

void HeadlessApp::set_folder_choice(Result<std::optional<std::string>> choice) {
  std::lock_guard lock(mu_);
  folder_choice_ = std::move(choice);
}

std::optional<TrayState> HeadlessApp::tray_state() const {
  std::lock_guard lock(mu_);
  return tray_state_;
}

std::vector<HeadlessApp::Notification> HeadlessApp::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

KeyboardState HeadlessApp::keyboard() const {
  std::lock_guard lock(mu_);
  return keyboard_;
}

HoldState HeadlessApp::pointer() const {
  std::lock_guard lock(mu_);
  return pointer_;
}

Result<void> HeadlessApp::set_keyboard_taken(bool taken) {
  std::lock_guard lock(mu_);
  if (taken && keyboard_.held) return fail("this application holds the keyboard");
  keyboard_.taken = taken;
  return success();
}

Result<void> HeadlessApp::set_pointer_taken(bool taken) {
  std::lock_guard lock(mu_);
  if (taken && pointer_.held) return fail("this application holds the pointer");
  pointer_.taken = taken;
  return success();
}

InvokeOutcome HeadlessApp::invoke(std::string_view command, const Json& args) {
  std::lock_guard loop(loop_mu_);
  const AppHandle self = shared_from_this();
  return dispatch_command(application_.context, application_.handler, command, args, self);
}

Result<void> HeadlessApp::fire_tray_item(const std::string& id) {
  std::lock_guard loop(loop_mu_);
  std::function<void(const AppHandle&, const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    if (!tray_) return fail("there is no tray");
    bool found = false;
    for (const MenuItem& item : tray_->menu) {
      if (!item.separator && item.id == id) found = item.enabled;
    }
    if (found && tray_state_) {
      for (const std::string& greyed : tray_state_->disabled_items) found = found && greyed != id;
    }
    if (!found) return fail("no enabled tray menu item with id " + id);
    handler = tray_->on_menu;
  }
  if (handler) handler(shared_from_this(), id);
  return success();
}

Result<void> HeadlessApp::close_request(std::string_view label) {
  std::lock_guard loop(loop_mu_);
  std::shared_ptr<HeadlessWindow> w;
  {
    std::lock_guard lock(mu_);
    if (main_ && main_->label() == label) w = main_;
  }
  if (!w || w->state().closed) return fail("no open window with label " + std::string(label));
  w->request_close();
  return success();
}

Result<void> HeadlessApp::minimize(std::string_view label) {
  std::lock_guard loop(loop_mu_);
  std::shared_ptr<HeadlessWindow> w;
  {
    std::lock_guard lock(mu_);
    if (main_ && main_->label() == label) w = main_;
  }
  if (!w || w->state().closed) return fail("no open window with label " + std::string(label));
  w->minimize();
  return success();
}

std::optional<TrayConfig> HeadlessApp::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::main_window() const {
  std::lock_guard lock(mu_);
  return main_;
}

bool HeadlessApp::running() const {
  std::lock_guard lock(mu_);
  return main_ && !main_->state().closed;
}

void HeadlessApp::create_main_window() {
  const WindowConfig& cfg = application_.context.main_window;
  auto w = std::make_shared<HeadlessWindow>(cfg.label, cfg, sinks_.effect);
  std::lock_guard lock(mu_);
  main_ = std::move(w);
}

HeadlessBackend::HeadlessBackend(Sinks sinks, LoopFn loop)
    : sinks_(std::move(sinks)), loop_(std::move(loop)) {}

Result<int> HeadlessBackend::run(Application application) {
  SetupHook setup = application.setup;
  app_ = std::make_shared<HeadlessApp>(std::move(application), sinks_);
  if (on_built_) on_built_(app_);
  app_->create_main_window();
  if (setup) {
    Result<void> r = fail("");
    try {
      r = setup(app_);
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    if (!r) {
      // Fatal, and deliberately not in the diagnostic log.
      std::fprintf(stderr, "setup hook failed: %s\n", r.error().c_str());
      if (sinks_.exit) sinks_.exit(1);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  if (!loop_) return 0;
  return loop_(app_);
}

}  // namespace lidward::shell::headless
