#pragma once
// Input under Wayland, where no client sees another's: what reaches an armed full-screen surface
// of ours (the GTK shell shows it while the guard holds the keyboard and reports here what it
// hears), the compositor's own activity signal for input that goes elsewhere, and the login
// session, which a switch to another terminal makes inactive. Latched until the next sample, as
// the X11 adapter latches its raw events.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_probe.h"

namespace lidward {

// What the shell's armed surface tells the input port; any thread.
class ArmedSurfaceSink {
 public:
  virtual ~ArmedSurfaceSink() = default;
  // Once the shell has reached the compositor: whether it can show the surface at all.
  virtual void surface_available(bool available, std::string detail) = 0;
  // Whether a surface of ours is up with the keyboard focus; false too when none is up.
  virtual void surface_focus(bool focused) = 0;
  virtual void surface_key(uint8_t code, bool down) = 0;  // code 0: none of the watched keys
  virtual void surface_pointer(Point at) = 0;             // desktop coordinates, logical pixels
  virtual void surface_button() = 0;                      // a button or a step of the wheel
  // The surface was left as only someone at the machine leaves it (focus taken, hidden, an
  // output come or gone); the text is the trace's.
  virtual void surface_intrusion(std::string what) = 0;
};

// The compositor's and logind's signals, on a thread of their own (wayland_sensors.cpp).
class DesktopSignals {
 public:
  struct Found {
    std::string activity;  // the activity signal's protocol or service; empty: none
    std::string activity_missing;
    std::string session;  // the logind session watched; empty: none
    std::string session_missing;
  };
  struct Hooks {
    std::function<void()> activity;  // input somewhere on the seat
    std::function<void()> session_inactive;
  };
  virtual ~DesktopSignals() = default;
  // What was found, once the first look has settled (waits for it, about a second at most).
  virtual Found found() = 0;
};

// `activity_gap_ms`: how long the seat must be quiet before input counts as new activity again.
std::unique_ptr<DesktopSignals> start_desktop_signals(DesktopSignals::Hooks hooks,
                                                      uint32_t activity_gap_ms = 100);

class WaylandInput final : public InputProbe, public ArmedSurfaceSink {
 public:
  // Starts watching the compositor's and logind's signals unless told not to (tests play them).
  explicit WaylandInput(bool watch_desktop = true);
  ~WaylandInput() override;
  WaylandInput(const WaylandInput&) = delete;
  WaylandInput& operator=(const WaylandInput&) = delete;

  // Fails only where neither the armed surface nor an activity signal is there.
  Result<void> check_usable() override;
  InputSample sample(std::span<const uint8_t> codes) override;
  std::vector<InputSensor> sensors() override;
  // Everything here is pushed (the surface's events, the desktop's signals): a watcher is woken
  // after each, and never by a timer of ours.
  std::unique_ptr<Subscription> watch(std::function<void()> wake) override;

  void surface_available(bool available, std::string detail) override;
  void surface_focus(bool focused) override;
  void surface_key(uint8_t code, bool down) override;
  void surface_pointer(Point at) override;
  void surface_button() override;
  void surface_intrusion(std::string what) override;

  // The signals' side, public for the tests that play them.
  void activity();
  void session_inactive();

 private:
  void intrusion(std::string what);  // mu_ held

  WakeList watchers_;  // before signals_: their thread tells it until it ends
  std::unique_ptr<DesktopSignals> signals_;
  std::mutex mu_;
  std::optional<bool> surface_;  // nothing until the shell says
  std::string surface_detail_;
  bool focused_ = false;
  KeySnapshot down_;
  KeySnapshot pressed_;
  bool other_key_ = false;
  bool button_ = false;
  std::optional<Point> pointer_;
  uint64_t motion_ = 0;
  std::string intrusion_;
};

}  // namespace lidward
