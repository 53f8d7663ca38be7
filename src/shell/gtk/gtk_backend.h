#pragma once
// The desktop shell on Linux: the resident guard with its tray, which starts the page process
// (lidward-page: the GTK3 window and its WebKitGTK page) while the window is shown.
#include <memory>

#include "platform/opener.h"
#include "shell/shell.h"

namespace lidward::shell {

// What the toolkit reads from the environment as it starts: first thing in main, before any
// thread exists to read the environment while it changes.
void prepare_gtk_environment();

// `opener` takes the web addresses the user clicks on the page; it must outlive the backend.
std::unique_ptr<Backend> make_gtk_backend(Opener* opener);

}  // namespace lidward::shell
