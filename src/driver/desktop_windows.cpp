#include "driver/desktop.h"
#include "platform/windows/win_adapters.h"

namespace lidward::driver {

std::unique_ptr<InputProbe> make_desktop_input() { return std::make_unique<win::WinInputProbe>(); }
void settle_desktop_input(InputProbe& desktop_input) {
  static_cast<win::WinInputProbe&>(desktop_input).settle();
}
std::unique_ptr<ScreenCapture> make_desktop_screen() {
  return std::make_unique<win::GdiScreenCapture>();
}
std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<win::WinProcessRunner>();
}

std::unique_ptr<PowerWatch> make_desktop_power() { return std::make_unique<win::WinPowerWatch>(); }

std::unique_ptr<SecretStore> make_secret_store() {
  return std::make_unique<win::DpapiSecretStore>();
}

}  // namespace lidward::driver
