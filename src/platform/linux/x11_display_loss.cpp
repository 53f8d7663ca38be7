#include "platform/linux/x11_display_loss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "support/log.h"

namespace lidward {

namespace {
int on_display_lost(Display*) {
  debug_log("X display connection lost; exiting");
  std::fputs("lidward: the X display connection was lost; exiting\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}
}  // namespace

void install_x_display_loss_handler() {
  if (XSetIOErrorHandler(on_display_lost) == on_display_lost) return;
}

}  // namespace lidward
