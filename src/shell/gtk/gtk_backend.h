#pragma once
// The desktop shell on Linux: the resident guard with its tray, which starts the page process
// (lidward-page: the GTK3 window and its WebKitGTK page) while the window is shown.
#include <memory>

#include "platform/opener.h"
#include "shell/shell.h"

namespace lidward::shell {

// `opener` takes every navigation that leaves the embedded assets; it must outlive the backend.
std::unique_ptr<Backend> make_gtk_backend(Opener* opener);

}  // namespace lidward::shell
