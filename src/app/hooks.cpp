#include "app/hooks.h"

#include "alarm/outbox.h"
#include "app/state.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "settings/store.h"
#include "support/log.h"

namespace lidward {

namespace {
constexpr const char* kMainLabel = "main";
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
  tray.tooltip = "Corvelle";
  tray.use_app_icon = true;
  tray.menu_on_left_click = true;
  tray.menu_on_right_click = true;
  tray.on_menu = [platform, options](const shell::AppHandle& h, const std::string& id) {
    on_tray_item(h, id, platform, options);
  };
  if (Result<void> r = app->create_tray(std::move(tray)); !r) return r;
  debug_log("setup: tray done");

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
    window->on_event([weak](shell::WindowEvent& ev) {
      if (ev.kind() != shell::WindowEventKind::CloseRequested) return;
      ev.prevent_close();
      if (auto h = weak.lock()) (void)h->emit("window_close_requested", nullptr);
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
    if (Result<GuardConfig> settings = settings_snapshot(app->state().get<SharedAppState>())) {
      (void)arm_guard(app, *settings, platform, options);
    }
  } else if (id == "disarm") {
    // Armed: the password of the arming decides, whatever the file says now.
    const bool needs_password =
        ARMED.load() ? armed_with_password()
                     : !load_config_or_defaults(platform.secrets).disarmPassword.empty();
    if (needs_password) {
      show_main_window(app);
      (void)app->emit("show-disarm-dialog", "");
    } else {
      (void)disarm_guard(app, std::nullopt, platform);
      show_main_window(app);
    }
  } else if (id == "quit") {
    // The page answers with its disarm dialog, which must be seen to be used.
    if (armed_with_password()) show_main_window(app);
    (void)app->emit("tray_exit_ad", nullptr);
  }
}

}  // namespace lidward
