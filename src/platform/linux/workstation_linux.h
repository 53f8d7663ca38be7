#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/workstation.h"

namespace lidward {

// Beep: the desktop's warning sound (libcanberra) when one plays, else the X bell.
// Lock: loginctl, then the freedesktop and GNOME screensaver D-Bus Lock calls, then
// xdg-screensaver; the first that succeeds ends the list. Every step has a short time limit so
// the alarm never waits long for a desktop that does not answer.
class LinuxWorkstation final : public Workstation {
 public:
  explicit LinuxWorkstation(std::chrono::milliseconds step_timeout = std::chrono::seconds(2));
  ~LinuxWorkstation() override;
  LinuxWorkstation(const LinuxWorkstation&) = delete;
  LinuxWorkstation& operator=(const LinuxWorkstation&) = delete;

  void beep() override;
  Result<void> lock() override;
  // loginctl with a known session, then a D-Bus screen saver with an owner, then
  // xdg-screensaver on PATH.
  Result<std::string> lock_method() override;
  // loginctl lock-session alone, under the same limit: the one step that needs neither the X
  // display nor our session bus connection, for when the display has gone.
  Result<void> lock_through_logind();
  // A watchdog process started as `program` with `args` (see watchdog_linux.h); without one set,
  // watch_guard() fails.
  void set_watchdog_command(std::string program, std::vector<std::string> args);
  Result<std::unique_ptr<GuardWatch>> watch_guard() override;

 private:
  bool play_warning_sound();
  void ring_x_bell();
  bool run_step(const std::string& program, const std::vector<std::string>& args);
  bool dbus_lock(const char* name, const char* path, const char* interface);

  std::chrono::milliseconds timeout_;
  std::string watchdog_program_;
  std::vector<std::string> watchdog_args_;
  std::mutex sound_mu_;
  void* sound_ = nullptr;  // ca_context*, created at the first beep
  bool sound_failed_ = false;
};

}  // namespace lidward
