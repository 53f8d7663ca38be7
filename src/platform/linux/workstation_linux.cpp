#include "platform/linux/workstation_linux.h"

#include <X11/Xlib.h>
#include <canberra.h>
#include <dlfcn.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/process_runner_posix.h"
#include "platform/linux/watchdog_linux.h"
#include "product.h"
#include "support/log.h"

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

namespace {

// The handler type ALSA calls is C-variadic.
void ignore_alsa_report(const char*, int, const char*, int, const char*, ...) {}  // NOLINT(cert-dcl50-cpp)

// ALSA writes every missing card to standard error itself ("ALSA lib confmisc.c:855:(parse_card)
// cannot find card '0'", eight lines a sound), and libcanberra tries each beep on a machine
// without sound; the X bell answers for it anyway. The handler is process-wide, kept in the
// library libcanberra's ALSA driver loads later (the same soname), so it is set there first.
void quiet_alsa_reports() {
  static const bool once = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return false;  // no ALSA: no noise either
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(&ignore_alsa_report);
    }
    return true;  // stays loaded, and with it the handler
  }();
  (void)once;
}

}  // namespace

bool LinuxWorkstation::play_warning_sound() {
  std::lock_guard lock(sound_mu_);
  if (sound_failed_) return false;
  if (!sound_) {
    quiet_alsa_reports();
    ca_context* c = nullptr;
    if (ca_context_create(&c) != CA_SUCCESS) {
      sound_failed_ = true;
      return false;
    }
    ca_context_change_props(c, CA_PROP_APPLICATION_NAME, product::kName, CA_PROP_APPLICATION_ID,
                            product::kIdentifier, nullptr);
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

namespace {

// "exit 1", "timed out", "not started: <reason>": what the log says of one step.
std::string outcome_text(const RunResult& r) {
  if (!r.started) return "not started: " + r.start_error;
  if (r.timed_out) return "timed out";
  return "exit " + std::to_string(r.exit_code);
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > pos ? dirs.substr(pos, end - pos) : ".";
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Our own connection to the session bus there is, or the reason there is none. Only an existing
// bus: asking GIO for one would autolaunch a new bus daemon.
GDBusConnection* session_bus(std::string& why_not) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    why_not = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    why_not = error ? error->message : "the session bus cannot be reached";
    g_clear_error(&error);
  }
  return bus;
}

void close_bus(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

struct DbusLocker {
  const char* name;
  const char* path;
};
constexpr DbusLocker kDbusLockers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

}  // namespace

// True when the program exits with 0 within the step's limit. Logged either way.
bool LinuxWorkstation::run_step(const std::string& program, const std::vector<std::string>& args) {
  const RunResult r = posix::run_without_output(program, args, timeout_);
  std::string line = "lock: " + program;
  for (const auto& a : args) line += " " + a;
  debug_log(line + ": " + outcome_text(r));
  return r.started && !r.timed_out && r.exit_code == 0;
}

bool LinuxWorkstation::dbus_lock(const char* name, const char* path, const char* interface) {
  std::string why_not;
  GDBusConnection* bus = session_bus(why_not);
  if (!bus) {
    debug_log(std::string("lock: ") + name + ".Lock: " + why_not);
    return false;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, interface, "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(timeout_.count()), nullptr, &error);
  const bool ok = reply != nullptr;
  debug_log(std::string("lock: ") + name + ".Lock: " +
            (ok ? std::string("done") : error ? std::string(error->message) : "failed"));
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  close_bus(bus);
  return ok;
}

Result<void> LinuxWorkstation::lock_through_logind() {
  if (run_step("loginctl", {"lock-session"})) return success();
  return fail("loginctl lock-session did not succeed");
}

void LinuxWorkstation::set_watchdog_command(std::string program, std::vector<std::string> args) {
  watchdog_program_ = std::move(program);
  watchdog_args_ = std::move(args);
}

Result<std::unique_ptr<GuardWatch>> LinuxWorkstation::watch_guard() {
  if (watchdog_program_.empty()) return fail("no watchdog program");
  return start_linux_watch(watchdog_program_, watchdog_args_);
}

Result<void> LinuxWorkstation::lock() {
  if (lock_through_logind()) return success();
  for (const DbusLocker& l : kDbusLockers) {
    if (dbus_lock(l.name, l.path, l.name)) return success();
  }
  if (run_step("xdg-screensaver", {"lock"})) return success();
  debug_log("lock: no way of locking worked");
  return fail(
      "no session locker answered (loginctl lock-session, the D-Bus screen savers, "
      "xdg-screensaver lock)");
}

Result<std::string> LinuxWorkstation::lock_method() {
  // The probes share one short limit each: the readiness check must not hold the window long.
  const auto limit = std::min(timeout_, std::chrono::milliseconds(500));
  if (on_path("loginctl")) {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id) return std::string("loginctl (session ") + id + ")";
    PosixProcessRunner runner;
    const RunResult r = runner.run("loginctl", {"show-session", "-p", "Id", "--value"}, limit);
    if (r.started && !r.timed_out && r.exit_code == 0 && r.out.find_first_not_of(" \n") !=
                                                             std::string::npos) {
      std::string session = r.out.substr(0, r.out.find('\n'));
      return "loginctl (session " + session + ")";
    }
  }
  std::string why_not;
  if (GDBusConnection* bus = session_bus(why_not)) {
    std::string found;
    for (const DbusLocker& l : kDbusLockers) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", l.name), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
      g_clear_error(&error);
      if (!reply) continue;
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      if (owned) {
        found = l.name;
        break;
      }
    }
    close_bus(bus);
    if (!found.empty()) return found + " (D-Bus)";
  }
  if (on_path("xdg-screensaver")) return std::string("xdg-screensaver");
  return fail("no session locker found (loginctl without a session, no D-Bus screen saver, "
              "no xdg-screensaver)");
}

}  // namespace lidward
