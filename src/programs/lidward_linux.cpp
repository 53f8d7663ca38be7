// The program: the real core on the GTK + WebKitGTK shell with the Linux ports.
#include "app/run.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/process_runner_posix.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/secret_store_linux.h"
#include "platform/linux/workstation_linux.h"
#include "platform/real_clock.h"
#include "shell/gtk/gtk_backend.h"

int main() {
  // The ports outlive every thread that uses them: the process ends without tearing them down.
  static lidward::X11Input input;
  static lidward::X11ScreenCapture screen;
  static lidward::LinuxWorkstation workstation;
  static lidward::PosixProcessRunner processes;
  static lidward::XdgOpener opener;
  static lidward::RealClock clock;
  static lidward::LinuxSecretStore secrets;  // the Secret Service when a session bus offers it

  lidward::Platform platform;
  platform.input = &input;
  platform.screen = &screen;
  platform.workstation = &workstation;
  platform.processes = &processes;
  platform.opener = &opener;
  platform.secrets = &secrets;
  platform.clock = &clock;

  auto backend = lidward::shell::make_gtk_backend(&opener);
  return lidward::run(*backend, platform);
}
