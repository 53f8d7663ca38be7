#include "platform/linux/x11_display_loss.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "support/log.h"

namespace lidward {

namespace {

std::atomic<DisplayLossHook> g_hook{nullptr};

int on_display_lost(Display*) {
  // Never released: the first thread here ends the process, the others wait for it.
  static std::mutex once;
  once.lock();
  if (const DisplayLossHook hook = g_hook.load()) hook();
  debug_log("X display connection lost; exiting");
  std::fputs("lidward: the X display connection was lost; exiting\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void install_x_display_loss_handler() {
  if (XSetIOErrorHandler(on_display_lost) == on_display_lost) return;
}

void set_x_display_loss_hook(DisplayLossHook hook) { g_hook.store(hook); }

}  // namespace lidward
