#include "platform/linux/workstation_linux.h"

#include <X11/Xlib.h>
#include <canberra.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace lidward {

LinuxWorkstation::LinuxWorkstation(std::chrono::milliseconds step_timeout)
    : timeout_(step_timeout) {}

LinuxWorkstation::~LinuxWorkstation() {
  if (sound_) ca_context_destroy(static_cast<ca_context*>(sound_));
}

void LinuxWorkstation::beep() {
  if (play_warning_sound()) return;
  (void)ring_x_bell();
}

bool LinuxWorkstation::play_warning_sound() {
  std::lock_guard lock(sound_mu_);
  if (sound_failed_) return false;
  if (!sound_) {
    ca_context* c = nullptr;
    if (ca_context_create(&c) != CA_SUCCESS) {
      sound_failed_ = true;
      return false;
    }
    ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Corvelle", CA_PROP_APPLICATION_ID,
                            "org.tesmarin.lidward", nullptr);
    if (ca_context_open(c) != CA_SUCCESS) {
      // No sound server in this session: the X bell it is, from now on.
      ca_context_destroy(c);
      sound_failed_ = true;
      return false;
    }
    sound_ = c;
  }
  return ca_context_play(static_cast<ca_context*>(sound_), 0, CA_PROP_EVENT_ID, "dialog-warning",
                         CA_PROP_EVENT_DESCRIPTION, "Corvelle alarm", nullptr) == CA_SUCCESS;
}

bool LinuxWorkstation::ring_x_bell() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XBell(d, 0);
  XFlush(d);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// Runs a program with no input or output; true when it exits with 0 within the time limit.
bool LinuxWorkstation::run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a timed-out helper takes its children with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LinuxWorkstation::dbus_lock(const char* name, const char* path, const char* interface) {
  // Only an existing session bus: asking GIO for one would autolaunch a new bus daemon.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, interface, "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(timeout_.count()), nullptr, &error);
  bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return ok;
}

void LinuxWorkstation::lock() {
  if (run_quietly({"loginctl", "lock-session"})) return;
  if (dbus_lock("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver")) {
    return;
  }
  if (dbus_lock("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver")) {
    return;
  }
  (void)run_quietly({"xdg-screensaver", "lock"});
}

}  // namespace lidward
