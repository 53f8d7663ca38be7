#include "app/hooks.h"

#include "alarm/outbox.h"
#include "app/state.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "guard/tray_view.h"
#include "settings/store.h"
#include "support/log.h"

namespace lidward {

namespace {
constexpr const char* kMainLabel = "main";

// Arms with the settings as they stand, as the page's arm button does, and says so on the
// desktop: the window is gone, and the tray icon alone may be missed. A failure is said as loudly,
// on the desktop and on the page: nobody asked the page, so nothing else would tell.
void arm_and_notify(const shell::AppHandle& app, const Platform& platform,
                    const guard::Options& options) {
  Result<GuardConfig> settings = settings_snapshot(app->state().get<SharedAppState>());
  // Looked at before arming, which hides the window.
  const auto window = app->window(kMainLabel);
  const bool was_shown = window && window->shown();
  Result<void> armed = settings ? arm_guard(app, *settings, platform, options)
                                : Result<void>(fail(settings.error()));
  if (armed) {
    (void)app->notify(kNotifyTitle, was_shown ? kArmedNotice : kArmedHiddenNotice);
    return;
  }
  debug_log("arming failed: " + armed.error());
  (void)app->notify(kNotifyTitle, kArmFailedNotice + armed.error());
  (void)app->emit("guard-arm-failed", Json{{"error", armed.error()}});
}

// The owner minimised the window with 离开时自动布防 on. Only a minimise: a focus loss is any
// click elsewhere and must never arm by surprise.
void auto_arm(const shell::AppHandle& app, const Platform& platform,
              const guard::Options& options) {
  if (ARMED.load()) return;
  Result<GuardConfig> settings = settings_snapshot(app->state().get<SharedAppState>());
  if (!settings || !settings->autoActivate) return;
  debug_log("auto-arm: the window was minimised");
  arm_and_notify(app, platform, options);
}
}  // namespace

Result<void> setup_hook(const shell::AppHandle& app, const Platform& platform,
                        const guard::Options& options) {
  debug_log("setup: entering");

  shell::TrayConfig tray;
  tray.menu = {
      shell::MenuItem::item("show", "显示主界面"),
      shell::MenuItem::item("arm", "布防"),
      shell::MenuItem::item("disarm", "撤防"),
      shell::MenuItem::separator_item(),
      shell::MenuItem::item("quit", "退出"),
  };
  tray.tooltip = tray_state_for(GuardShown::Disarmed).tooltip;
  tray.use_app_icon = true;
  tray.menu_on_left_click = true;
  tray.menu_on_right_click = true;
  tray.on_menu = [platform, options](const shell::AppHandle& h, const std::string& id) {
    on_tray_item(h, id, platform, options);
  };
  if (Result<void> r = app->create_tray(std::move(tray)); !r) return r;
  show_guard_state(app, GuardShown::Disarmed);
  debug_log("setup: tray done");
  if (!app->tray_available()) {
    // The page says so: without a tray icon, the window is the only way back to the guard.
    debug_log("setup: no tray host");
    (void)app->emit("tray-unavailable", nullptr);
  }
  // A panel started after us (common at autostart) brings the icon back: the page's notice goes.
  {
    std::weak_ptr<shell::App> weak = app;
    app->watch_tray_host([weak](bool available) {
      auto h = weak.lock();
      if (!h) return;
      debug_log(available ? "a tray host appeared" : "the tray host went away");
      (void)h->emit(available ? "tray-available" : "tray-unavailable", nullptr);
    });
  }

  if (options.scripts.outbox) {
    // What an earlier run could not send is tried again from now on. Weak: the application owns
    // the outbox through its handler.
    std::weak_ptr<shell::App> weak = app;
    options.scripts.outbox->start([weak](const Json& status) {
      if (auto h = weak.lock()) (void)h->emit("outbox-changed", status);
    });
  }

  if (auto window = app->window(kMainLabel)) {
    // The hook keeps a weak handle: the application owns its windows, and a strong one here
    // would make the two keep each other alive.
    std::weak_ptr<shell::App> weak = app;
    window->on_event([weak, platform, options](shell::WindowEvent& ev) {
      auto h = weak.lock();
      if (ev.kind() == shell::WindowEventKind::CloseRequested) {
        ev.prevent_close();
        if (h) (void)h->emit("window_close_requested", nullptr);
      } else if (ev.kind() == shell::WindowEventKind::Minimized && h) {
        auto_arm(h, platform, options);
      }
    });
  }
  return success();
}

void show_main_window(const shell::AppHandle& app) {
  auto window = app->window(kMainLabel);
  if (!window) return;
  (void)window->restore();
  (void)window->unminimize();
  (void)window->set_focus();
  (void)window->show();
}

void on_tray_item(const shell::AppHandle& app, const std::string& id, const Platform& platform,
                  const guard::Options& options) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "arm") {
    // Greyed while armed; a click that raced the greying arms nothing twice.
    if (!ARMED.load()) arm_and_notify(app, platform, options);
  } else if (id == "disarm") {
    // Greyed while disarmed: there is nothing to ask a password for.
    if (!ARMED.load()) return;
    // The password of the arming decides, whatever the file says now.
    if (armed_with_password()) {
      show_main_window(app);
      (void)app->emit("show-disarm-dialog", "");
    } else {
      (void)disarm_guard(app, std::nullopt, platform);
      show_main_window(app);
    }
  } else if (id == "quit") {
    if (armed_with_password()) {
      // The page answers with its disarm dialog, which must be seen to be used.
      show_main_window(app);
      (void)app->emit("tray_exit_ad", nullptr);
    } else {
      // Nothing to ask, and the window (with its page) may not even be there: the way out of
      // the close button, taken here.
      set_disarmed();
      app->exit(0);
    }
  }
}

}  // namespace lidward
