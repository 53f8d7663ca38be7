// Tray verb: {"id": ID, "tray": ITEM} chooses a tray menu item as a click would. Keyboard verb:
// {"keyboard": true} answers the shell's keyboard grab {"held", "taken", "grabs", "releases"};
// {"keyboard": {"taken": B}} first has another program take the keyboard or let go of it. Also
// the ports of the page's own commands: an opener that reports {"effect": "open", "path": P},
// and the machine's secret store (on Linux the key file only).
#include <memory>

#include "driver/desktop.h"
#include "driver/driver.h"
#include "platform/fake/fake_opener.h"
#include "shell/headless/headless.h"

namespace lidward::driver {

namespace {

Result<Json> tray_verb(Context& ctx, const Json& value) {
  if (!value.is_string()) return fail("tray: expected the item id as a string");
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("tray: the application is not running yet");
  if (Result<void> r = app->fire_tray_item(value.get<std::string>()); !r) {
    return fail("tray: " + r.error());
  }
  return Json(nullptr);
}

Result<Json> keyboard_verb(Context& ctx, const Json& value) {
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("keyboard: the application is not running yet");
  if (value.is_object() && value.size() == 1 && value.contains("taken") &&
      value["taken"].is_boolean()) {
    if (Result<void> r = app->set_keyboard_taken(value["taken"].get<bool>()); !r) {
      return fail("keyboard: " + r.error());
    }
  } else if (value != Json(true)) {
    return fail("keyboard: expected true or {\"taken\": true|false}");
  }
  const shell::headless::KeyboardState k = app->keyboard();
  return Json{{"held", k.held}, {"taken", k.taken}, {"grabs", k.grabs}, {"releases", k.releases}};
}

struct PagePorts {
  std::shared_ptr<FakeOpener> opener;
  std::shared_ptr<SecretStore> secrets;
};

}  // namespace

static Registrar reg([](Registry& r) {
  r.setup([](Context& ctx) {
    auto p = std::make_shared<PagePorts>();
    p->opener = std::make_shared<FakeOpener>(ctx.print);
    p->secrets = make_secret_store();
    ctx.ports.opener = p->opener.get();
    ctx.ports.secrets = p->secrets.get();
    ctx.objects.manage(std::move(p));
  });
  r.verb("tray", tray_verb);
  r.verb("keyboard", keyboard_verb);
});

}  // namespace lidward::driver
