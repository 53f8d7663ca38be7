// Tray verb: {"id": ID, "tray": ITEM} chooses a tray menu item as a click would. Also the ports
// of the page's own commands: an opener that reports {"effect": "open", "path": P}, and the
// machine's secret store (on Linux the key file only).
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
});

}  // namespace lidward::driver
