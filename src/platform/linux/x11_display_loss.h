#pragma once

namespace lidward {

// Xlib ends the process when the X server goes away. Install a handler (idempotent, process-wide,
// after any toolkit has installed its own) that runs the hook set below, then writes why to the
// diagnostic log and standard error and ends the process with code 1 without running static
// destructors.
void install_x_display_loss_handler();

// Runs first when the display is lost, on whichever thread noticed; its own time limits bound
// it. A second thread that loses its connection meanwhile waits for it rather than ending the
// process under it. Set by the program before any X connection exists; null for none.
using DisplayLossHook = void (*)();
void set_x_display_loss_hook(DisplayLossHook hook);

}  // namespace lidward
