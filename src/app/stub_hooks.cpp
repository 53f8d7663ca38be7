// Placeholder until the window and tray hooks land.
#include "app/hooks.h"

namespace lidward {
Result<void> setup_hook(const shell::AppHandle&, const Platform&) { return success(); }
void on_tray_item(const shell::AppHandle&, const std::string&, const Platform&) {}
void show_main_window(const shell::AppHandle&) {}
}  // namespace lidward
