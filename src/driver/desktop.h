#pragma once
// The real adapters behind the driver's switches ({"screen": "x11"}, {"input": "x11"},
// {"power": "system"}) and the
// real process runner, one implementation per OS (desktop_linux.cpp, desktop_windows.cpp).
#include <memory>

#include "platform/input_probe.h"
#include "platform/power_watch.h"
#include "platform/process_runner.h"
#include "platform/screen_capture.h"
#include "platform/secret_store.h"

namespace lidward::driver {

std::unique_ptr<InputProbe> make_desktop_input();
// Until what the system sent so far has reached that adapter's watchers (tests on virtual time).
void settle_desktop_input(InputProbe& desktop_input);
std::unique_ptr<ScreenCapture> make_desktop_screen();
std::unique_ptr<ProcessRunner> make_process_runner();
// The lid and the power supply as the machine reports them (Linux: the system bus).
std::unique_ptr<PowerWatch> make_desktop_power();
// The real per-user store; on Linux the key file only, never the session bus, so a test never
// touches the user's keyring.
std::unique_ptr<SecretStore> make_secret_store();

}  // namespace lidward::driver
