#pragma once
// The programs' own settings from the environment, each read here and nowhere else. README.md
// (Environment) lists every LIDWARD_ variable a program reads; scripts/check-env holds the two
// together in `make lint` and as a test.
#include <string>

namespace lidward::env {

// LIDWARD_AUTOMATION=1: a test run drives the page. WebKit's automation and inspector servers,
// WebView2's dev tools and extra browser arguments stay reachable; never by default.
bool automation();
// LIDWARD_DEBUG=1: debug.log also carries the alarm's latency trace.
bool debug();
// LIDWARD_HEADLESS_TRAY=0: the headless driver's desktop has no tray host.
bool headless_without_tray();

// The locale messages are shown in, as POSIX orders it: LC_ALL, else LC_MESSAGES, else LANG (the
// first that is set and not empty); "" when none is.
std::string message_locale();

}  // namespace lidward::env
