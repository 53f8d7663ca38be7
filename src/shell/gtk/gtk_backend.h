#pragma once
// The desktop shell on Linux: the resident guard with its tray, which starts the page process
// (lidward-page: the GTK3 window and its WebKitGTK page) while the window is shown.
#include <memory>

#include "platform/linux/input_wayland.h"
#include "platform/opener.h"
#include "shell/shell.h"

namespace lidward::shell {

// What the toolkit reads from the environment as it starts: first thing in main, before any
// thread exists to read the environment while it changes.
void prepare_gtk_environment();

// `opener` takes the web addresses the user clicks on the page; it must outlive the backend. With
// `wayland`, the shell opens the Wayland display and holds the input with an armed surface, whose
// input goes to `wayland` (which must outlive the backend too); without it, the X display.
std::unique_ptr<Backend> make_gtk_backend(Opener* opener, ArmedSurfaceSink* wayland = nullptr);

}  // namespace lidward::shell
