// Tray verb: {"id": ID, "tray": ITEM} chooses a tray menu item as a click would;
// {"tray_state": true} answers what the tray shows ({"icon", "tooltip", "disabled"}, or null),
// {"notifications": true} the desktop notifications so far ([{"title", "body"}, ...]).
// {"minimize": true} minimises the main window as its title bar's button would;
// {"tray_host": B} starts or ends the desktop's tray host; {"folder_choice": ...} sets what the
// folder chooser answers. Keyboard verb:
// {"keyboard": true} answers the shell's keyboard grab {"held", "taken", "grabs", "releases"};
// {"keyboard": {"taken": B}} first has another program take the keyboard or let go of it. Also
// the ports of the page's own commands: an opener that reports {"effect": "open", "path": P},
// and the machine's secret store (on Linux the key file only).
#include <memory>
#include <optional>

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

Result<Json> tray_state_verb(Context& ctx, const Json& value) {
  if (value != Json(true)) return fail("tray_state: expected true");
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("tray_state: the application is not running yet");
  const std::optional<shell::TrayState> state = app->tray_state();
  if (!state) return Json(nullptr);
  return Json{{"icon", state->icon}, {"tooltip", state->tooltip}, {"disabled", state->disabled_items}};
}

Result<Json> notifications_verb(Context& ctx, const Json& value) {
  if (value != Json(true)) return fail("notifications: expected true");
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("notifications: the application is not running yet");
  Json out = Json::array();
  for (const auto& n : app->notifications()) out.push_back(Json{{"title", n.title}, {"body", n.body}});
  return out;
}

Result<Json> minimize_verb(Context& ctx, const Json& value) {
  if (value != Json(true)) return fail("minimize: expected true");
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("minimize: the application is not running yet");
  if (Result<void> r = app->minimize("main"); !r) return fail("minimize: " + r.error());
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

// {"tray_host": B}: a panel starts (true) or ends (false) on the desktop.
Result<Json> tray_host_verb(Context& ctx, const Json& value) {
  if (!value.is_boolean()) return fail("tray_host: expected true or false");
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("tray_host: the application is not running yet");
  app->set_tray_available(value.get<bool>());
  return Json(nullptr);
}

// {"folder_choice": FOLDER | null | {"fail": TEXT}}: what the folder chooser answers from now on.
Result<Json> folder_choice_verb(Context& ctx, const Json& value) {
  auto app = std::dynamic_pointer_cast<shell::headless::HeadlessApp>(ctx.app);
  if (!app) return fail("folder_choice: the application is not running yet");
  if (value.is_string()) {
    app->set_folder_choice(std::optional<std::string>(value.get<std::string>()));
  } else if (value.is_null()) {
    app->set_folder_choice(std::optional<std::string>());
  } else if (value.is_object() && value.size() == 1 && value.contains("fail") &&
             value["fail"].is_string()) {
    app->set_folder_choice(fail(value["fail"].get<std::string>()));
  } else {
    return fail("folder_choice: expected a folder, null or {\"fail\": TEXT}");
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
  r.verb("keyboard", keyboard_verb);
  r.verb("tray_state", tray_state_verb);
  r.verb("notifications", notifications_verb);
  r.verb("minimize", minimize_verb);
  r.verb("tray_host", tray_host_verb);
  r.verb("folder_choice", folder_choice_verb);
});

}  // namespace lidward::driver
