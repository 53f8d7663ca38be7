// Placeholder until the command handler and the window/tray hooks land.
#include "app/commands.h"
#include "app/hooks.h"

namespace lidward {
shell::Reply handle_command(const shell::Invocation&, const Platform&) { return shell::Reply::unknown(); }
Result<void> setup_hook(const shell::AppHandle&, const Platform&) { return success(); }
void on_tray_item(const shell::AppHandle&, const std::string&, const Platform&) {}
void show_main_window(const shell::AppHandle&) {}
}  // namespace lidward
