#pragma once
#include "guard/options.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The application context built into the program (product, version, main window, assets).
shell::AppContext app_context();

// The entry routine: log line, settings, state, handler, setup hook, then the backend's event loop.
// Returns the process exit code. `options` go to every arming (tests replace them).
int run(shell::Backend& backend, const Platform& platform, const guard::Options& options = {});

// Ends the process as the shells' exit does: output flushed, then gone without a static
// destructor or exit handler, since monitor and alarm threads may still be using the ports. A
// program ends with exit_process(run(...)).
[[noreturn]] void exit_process(int code);

}  // namespace lidward
