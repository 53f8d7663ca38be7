#pragma once
// The armed surface under Wayland: a full-screen window of ours on every output, the decoy
// screenshot on it (else a dark screen), shown while the guard holds the keyboard. Every key,
// pointer motion, button and wheel step on it goes to the input port; so does every way of
// leaving it that only someone at the machine takes (the focus taken by another window or a
// shortcut of the compositor, the window closed or minimised, an output come or gone). UI thread.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/input_wayland.h"
#include "support/result.h"

namespace lidward::shell {

class ArmedSurface {
 public:
  ArmedSurface(ArmedSurfaceSink& sink, std::string title);
  ArmedSurface(const ArmedSurface&) = delete;
  ArmedSurface& operator=(const ArmedSurface&) = delete;

  // Once the toolkit is up: tells the port whether the surface can be shown on this display.
  void start();
  // Up (true) or down. `answer` gets the outcome: at once for down; for up, once the surface has
  // the keyboard focus, or, after a short wait without it, the failure to say so.
  void hold(bool up, std::function<void(Result<void>)> answer);

 private:
  void show_all_outputs();
  void take_down();
  void refocus_later();
  void settle_focus();
  void intrusion(const char* what);
  void answer_waiting(const Result<void>& r);

  static void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data);

  ArmedSurfaceSink& sink_;
  std::string title_;
  bool available_ = false;
  bool up_ = false;
  bool focused_ = false;
  bool focus_check_queued_ = false;
  unsigned generation_ = 0;  // of the windows up now: a late timer of earlier ones does nothing
  std::vector<GtkWidget*> windows_;
  std::vector<std::function<void(Result<void>)>> waiting_;

  friend struct SurfaceEvents;
};

}  // namespace lidward::shell
