#pragma once
// The desktop shell on Linux: GTK3 window, WebKitGTK page, appindicator tray.
#include <memory>

#include "platform/opener.h"
#include "shell/shell.h"

namespace lidward::shell {

// `opener` takes every navigation that leaves the embedded assets; it must outlive the backend.
std::unique_ptr<Backend> make_gtk_backend(Opener* opener);

// The page's address for an asset path ("/index.html" -> "lidward://app/index.html").
std::string gtk_asset_uri(std::string_view path);

}  // namespace lidward::shell
