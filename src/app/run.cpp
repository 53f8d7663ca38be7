#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "alarm/outbox.h"
#include "app/commands.h"
#include "app/hooks.h"
#include "app/state.h"
#include "product.h"
#include "support/profile.h"
#include "settings/store.h"
#include "support/log.h"

namespace lidward {

shell::AppContext app_context() {
  shell::AppContext ctx;
  ctx.product_name = product::kName;
  ctx.version = product::kVersion;
  ctx.identifier = product::kIdentifier;
  ctx.main_window.label = "main";
  ctx.main_window.url = "index.html";
  ctx.main_window.title = product::kName;
  ctx.main_window.width = 480;
  ctx.main_window.height = 600;
  ctx.main_window.resizable = false;
  ctx.main_window.centered = true;
  ctx.assets = shell::embedded_assets();
  ctx.icon_name = "lidward";
  ctx.os = profile::os_name();
  ctx.default_photo_folder = profile::default_photo_folder();
  return ctx;
}

int run(shell::Backend& backend, const Platform& platform, const guard::Options& options) {
  debug_log("Corvelle starting...");
  shell::Application app;
  app.context = app_context();
  GuardConfig config = load_config_or_defaults(platform.secrets);
  app.states->manage(std::make_shared<SharedAppState>(AppState{std::move(config)}));
  // One outbox for the process: the alarms fill it, the commands and its own thread empty it.
  guard::Options with_outbox = options;
  if (!with_outbox.scripts.outbox) {
    with_outbox.scripts.outbox = std::make_shared<Outbox>(
        Outbox::default_folder(), platform.processes, platform.clock, options.scripts.email);
  }
  app.states->manage(with_outbox.scripts.outbox);
  app.handler = [platform, with_outbox](const shell::Invocation& inv) {
    return handle_command(inv, platform, with_outbox);
  };
  app.setup = [platform, with_outbox](const shell::AppHandle& h) {
    return setup_hook(h, platform, with_outbox);
  };
  Result<int> r = backend.run(std::move(app));
  if (!r) {
    debug_log("run() error: " + r.error());
    return 0;
  }
  debug_log("run() completed normally");
  return 0;
}

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace lidward
