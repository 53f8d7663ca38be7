// The program: the real core on the GTK + WebKitGTK shell with the Linux ports.
#include <cstdlib>
#include <string_view>

#include "app/run.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/process_runner_posix.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/secret_store_linux.h"
#include "platform/linux/workstation_linux.h"
#include "platform/real_clock.h"
#include "shell/gtk/gtk_backend.h"

namespace {

// WebKit's inspector servers give whoever reaches the port the page's whole command set, the
// sealed password and show_photo included. Only a test run, which says so, may keep them; they
// go before any thread or web process exists to read the environment.
void drop_inspector_servers_unless_automation() {
  const char* automation = std::getenv("LIDWARD_AUTOMATION");
  if (automation && std::string_view(automation) == "1") return;
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace

int main() {
  drop_inspector_servers_unless_automation();
  // The ports outlive every thread that uses them: every way out, this one included, ends the
  // process without tearing them down.
  static lidward::X11Input input;
  static lidward::X11ScreenCapture screen;
  static lidward::LinuxWorkstation workstation;
  static lidward::PosixProcessRunner processes;
  static lidward::XdgOpener opener;
  static lidward::RealClock clock;
  static lidward::LinuxSecretStore secrets;  // the Secret Service when a session bus offers it

  const lidward::Platform platform{input, screen, workstation, processes, opener, secrets, clock};
  auto backend = lidward::shell::make_gtk_backend(&opener);
  lidward::exit_process(lidward::run(*backend, platform));
}
