#pragma once
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The application context built into the program (product, version, main window, assets).
shell::AppContext app_context();

// The entry routine: log line, settings, state, handler, setup hook, then the backend's event loop.
// Returns the process exit code.
int run(shell::Backend& backend, const Platform& platform);

}  // namespace lidward
