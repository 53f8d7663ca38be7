#pragma once

namespace lidward {

// Xlib ends the process when the X server goes away. Install a handler (idempotent, process-wide,
// after any toolkit has installed its own) that first writes why to the diagnostic log and
// standard error, then ends the process with code 1 without running static destructors.
void install_x_display_loss_handler();

}  // namespace lidward
