// Tray verb: {"id": ID, "tray": ITEM} chooses a tray menu item as a click would.
#include "driver/driver.h"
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

}  // namespace

static Registrar reg([](Registry& r) { r.verb("tray", tray_verb); });

}  // namespace lidward::driver
