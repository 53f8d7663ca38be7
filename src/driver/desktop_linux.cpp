#include "driver/desktop.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/power_logind.h"
#include "platform/linux/process_runner_posix.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/secret_store_linux.h"

namespace lidward::driver {

std::unique_ptr<InputProbe> make_desktop_input() { return std::make_unique<X11Input>(); }
void settle_desktop_input(InputProbe& desktop_input) {
  static_cast<X11Input&>(desktop_input).settle();
}
std::unique_ptr<ScreenCapture> make_desktop_screen() {
  return std::make_unique<X11ScreenCapture>();
}
std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<PosixProcessRunner>();
}

std::unique_ptr<PowerWatch> make_desktop_power() { return std::make_unique<LogindPowerWatch>(); }

std::unique_ptr<SecretStore> make_secret_store() {
  return std::make_unique<LinuxSecretStore>(LinuxSecretStore::Keyring::key_file_only);
}

}  // namespace lidward::driver
