#pragma once
#include <string>

#include "guard/options.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/result.h"

namespace lidward {

// Builds the tray and installs the main window's close hook.
Result<void> setup_hook(const shell::AppHandle& app, const Platform& platform,
                        const guard::Options& options);
// The tray menu handler, by item id.
void on_tray_item(const shell::AppHandle& app, const std::string& id, const Platform& platform,
                  const guard::Options& options);
// Restores, unminimizes, focuses and shows the main window.
void show_main_window(const shell::AppHandle& app);

}  // namespace lidward
