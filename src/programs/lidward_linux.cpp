// The program: the real core on the GTK + WebKitGTK shell with the Linux ports.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/command_line.h"
#include "app/hooks.h"
#include "app/run.h"
#include "guard/armed.h"
#include "platform/linux/input_wayland.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/power_logind.h"
#include "platform/linux/process_runner_posix.h"
#include "platform/linux/screen_portal.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/secret_store_linux.h"
#include "platform/linux/watchdog_linux.h"
#include "platform/linux/workstation_linux.h"
#include "platform/linux/x11_display_loss.h"
#include "platform/real_clock.h"
#include "product.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/known_noise.h"
#include "shell/gtk/single_instance.h"
#include "support/env.h"
#include "support/log.h"
#include "support/paths.h"

namespace {

// WebKit's inspector servers give whoever reaches the port the page's whole command set, the
// sealed password and show_photo included. Only a test run, which says so, may keep them; they
// go before any thread or web process exists to read the environment.
void drop_inspector_servers_unless_automation() {
  if (lidward::env::automation()) return;
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

// Answers --help and --version, or refuses what it does not know, before anything needs X; in
// the locale's language.
// Returns only when the program is to start.
void answer_command_line(int argc, char** argv) {
  if (argc < 2) return;
  const bool chinese = lidward::is_chinese_locale(lidward::env::message_locale());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(lidward::usage_text(chinese).c_str(), stdout);
      lidward::exit_process(0);
    }
    if (arg == "--version") {
      std::fputs(lidward::version_text(chinese).c_str(), stdout);
      lidward::exit_process(0);
    }
    std::fprintf(stderr, "%s\n%s", lidward::refusal_text(chinese, arg).c_str(),
                 lidward::usage_text(chinese).c_str());
    lidward::exit_process(2);
  }
}

// A second start of the program shows the running guard's window and ends; it never becomes a
// second guard watching the same machine with the same settings.
void leave_unless_first() {
  (void)lidward::make_app_data_dir();  // the lock file's folder; run() would make it anyway
  switch (lidward::shell::claim_single_instance(lidward::product::kIdentifier,
                                                lidward::app_data_file("lidward.lock"))) {
    case lidward::shell::InstanceClaim::First:
      return;
    case lidward::shell::InstanceClaim::ShownElsewhere:
      lidward::exit_process(0);
    case lidward::shell::InstanceClaim::AlreadyRunning:
      std::fprintf(stderr,
                   "lidward: %s is already running (no session bus reaches it to show its "
                   "window)\n",
                   lidward::product::kName);
      lidward::exit_process(0);
  }
}

// From the setup on, a later start shows the main window as the tray's 显示主界面 does.
void answer_later_starts(const lidward::shell::AppHandle& app) {
  // Weak: the application owns its setup hook.
  std::weak_ptr<lidward::shell::App> weak = app;
  lidward::shell::on_later_start([weak] {
    auto shown = weak.lock();
    if (!shown) return;
    lidward::debug_log("a later start asked for the window");
    lidward::show_main_window(shown);
  });
}

lidward::LinuxWorkstation* g_workstation = nullptr;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

// An armed guard that is told to end leaves the session locked: ending it must not be a way
// around the alarm. Otherwise the signal does what it would have done without us.
[[noreturn]] void end_on_signal(int sig) {
  const std::string name = signal_name(sig);
  if (lidward::ARMED.load()) {
    lidward::debug_log("received " + name + " while armed; locking the session");
    const lidward::Result<void> locked = g_workstation->lock();
    lidward::debug_log(locked ? "session locked" : "session lock failed: " + locked.error());
    // Locked: the watchdog need not lock again once we are gone. Not locked: it tries too.
    if (locked) lidward::stand_down_watch();
    lidward::exit_process(128 + sig);
  }
  lidward::debug_log("received " + name + "; exiting");
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  lidward::exit_process(128 + sig);
}

// The handler only passes the signal on to a thread of its own, where locking the session is
// allowed. Not sigwait with the signals blocked: a library thread (JavaScriptCore's) exists before
// main can block anything, and a signal the kernel hands to it would never reach the waiter.
int g_signal_pipe[2] = {-1, -1};

extern "C" void pass_signal_on(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void take_end_signals() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end blocks; the handler's end never may.
  ::fcntl(g_signal_pipe[0], F_SETFL, 0);
  try {
    std::thread([] {
      for (;;) {
        unsigned char sig = 0;
        const ssize_t got = ::read(g_signal_pipe[0], &sig, 1);
        if (got == 1) end_on_signal(sig);
        if (got < 0 && errno != EINTR) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to spare: the signals end the process as they would without us
  }
  for (int sig : kEndSignals) {
    struct sigaction old {};
    // One we were started with ignoring (nohup's SIGHUP, a background job's SIGINT) stays so.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = pass_signal_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

// The display has gone, and with it every X-based locker: logind is the one left.
void lock_through_logind_if_armed() {
  if (!lidward::ARMED.load()) return;
  lidward::debug_log("X display connection lost while armed; locking through logind");
  const lidward::Result<void> locked = g_workstation->lock_through_logind();
  lidward::debug_log(locked ? "session locked through logind"
                            : "session lock through logind failed: " + locked.error());
  if (locked) lidward::stand_down_watch();
}

// The arming's watchdog is this program again, started by the guard with kWatchdogOption and the
// descriptor of its end; it never opens the display.
void run_as_watchdog_if_asked(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != lidward::kWatchdogOption) return;
  char* end = nullptr;
  const long fd = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || fd < 0 || fd > 1024) lidward::exit_process(2);
  static lidward::LinuxWorkstation station;
  // The guard started it: until the guard ends, which the watch hears at once, it is the parent.
  lidward::exit_process(lidward::run_watchdog(static_cast<int>(fd), static_cast<int>(::getppid()),
                                              [] { return station.lock(); }));
}

}  // namespace

int main(int argc, char** argv) {
  run_as_watchdog_if_asked(argc, argv);
  // An alarm's buffers (the screen's BMP, its data URL, the event's text) are megabytes each and
  // live for moments: each is mapped on its own and goes back to the system when freed, where the
  // allocator's own growing threshold would keep them in its heaps for good, alarm after alarm.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  answer_command_line(argc, argv);
  drop_inspector_servers_unless_automation();
  lidward::shell::prepare_gtk_environment();
  lidward::shell::drop_known_toolkit_noise();
  // Before any thread exists: an autolaunched session bus is settled here, once.
  leave_unless_first();
  // The ports outlive every thread that uses them: every way out, this one included, ends the
  // process without tearing them down. Under Wayland no X client sees the desktop's input, so
  // the session's kind chooses the input and screen ports, and the shell's display with them.
  const bool wayland = !lidward::wayland_session_reason().empty();
  lidward::InputProbe* input = nullptr;
  lidward::ScreenCapture* screen = nullptr;
  lidward::ArmedSurfaceSink* surface = nullptr;
  if (wayland) {
    static lidward::WaylandInput wayland_input;
    static lidward::PortalScreenCapture portal;
    input = &wayland_input;
    surface = &wayland_input;
    screen = &portal;
  } else {
    static lidward::X11Input x11_input;
    static lidward::X11ScreenCapture x11_screen;
    input = &x11_input;
    screen = &x11_screen;
  }
  static lidward::LinuxWorkstation workstation;
  static lidward::PosixProcessRunner processes;
  static lidward::XdgOpener opener;
  static lidward::RealClock clock;
  static lidward::LinuxSecretStore secrets;  // the Secret Service when a session bus offers it
  static lidward::LogindPowerWatch power;
  g_workstation = &workstation;
  // The same program, whatever the name or the folder it was started by.
  workstation.set_watchdog_command("/proc/self/exe", {lidward::kWatchdogOption});
  take_end_signals();
  lidward::set_x_display_loss_hook(lock_through_logind_if_armed);

  const lidward::Platform platform{*input, *screen, workstation, processes,
                                   opener, secrets, clock,       power};
  const auto backend = lidward::shell::with_setup_step(
      lidward::shell::make_gtk_backend(&opener, surface), answer_later_starts);
  lidward::exit_process(lidward::run(*backend, platform));
}
