#include "platform/linux/workstation_linux.h"

#include <X11/Xlib.h>
#include <canberra.h>
#include <gio/gio.h>

#include <cstdlib>

#include "platform/linux/process_runner_posix.h"

namespace lidward {

LinuxWorkstation::LinuxWorkstation(std::chrono::milliseconds step_timeout)
    : timeout_(step_timeout) {}

LinuxWorkstation::~LinuxWorkstation() {
  if (sound_) ca_context_destroy(static_cast<ca_context*>(sound_));
}

void LinuxWorkstation::beep() {
  if (play_warning_sound()) return;
  ring_x_bell();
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

void LinuxWorkstation::ring_x_bell() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XBell(d, 0);
  XFlush(d);
  XSync(d, False);
  XCloseDisplay(d);
}

// True when the program exits with 0 within the step's limit.
bool LinuxWorkstation::run_step(const std::string& program, const std::vector<std::string>& args) {
  const RunResult r = posix::run_without_output(program, args, timeout_);
  return r.started && !r.timed_out && r.exit_code == 0;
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

Result<void> LinuxWorkstation::lock() {
  if (run_step("loginctl", {"lock-session"})) return success();
  if (dbus_lock("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver")) {
    return success();
  }
  if (dbus_lock("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver")) {
    return success();
  }
  if (run_step("xdg-screensaver", {"lock"})) return success();
  return fail(
      "no session locker answered (loginctl lock-session, the D-Bus screen savers, "
      "xdg-screensaver lock)");
}

}  // namespace lidward
