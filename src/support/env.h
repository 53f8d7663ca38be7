#pragma once
// The programs' own settings from the environment, each read here and nowhere else. README.md
// (Environment) lists every LIDWARD_ variable a program reads; scripts/check-env holds the two
// together in `make lint` and as a test.
namespace lidward::env {

// LIDWARD_AUTOMATION=1: a test run drives the page. WebKit's automation and inspector servers,
// WebView2's dev tools and extra browser arguments stay reachable; never by default.
bool automation();
// LIDWARD_DEBUG=1: debug.log also carries the alarm's latency trace.
bool debug();
// LIDWARD_HEADLESS_TRAY=0: the headless driver's desktop has no tray host.
bool headless_without_tray();

}  // namespace lidward::env
