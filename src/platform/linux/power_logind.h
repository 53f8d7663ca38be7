#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "platform/power_watch.h"

namespace lidward {

// The lid and the power supply on the system bus (DBUS_SYSTEM_BUS_ADDRESS, as every D-Bus client
// takes it): logind's delay inhibitor for sleep while a watch of the lid lives, its PrepareForSleep
// and LidClosed (looked at every second: logind does not announce it); UPower's LidIsClosed,
// OnBattery and its line power devices' Online. A thread of its own, with a main context of its
// own, hears the signals: neither a busy UI thread nor a program without a main loop delays them.
// Nothing is started before the first report() or watch(); a bus that is not there is asked
// again at the next one.
class LogindPowerWatch final : public PowerWatch {
 public:
  // `call_limit`: each call on the bus; `poll`: how often LidClosed is read while the lid is
  // watched.
  explicit LogindPowerWatch(std::chrono::milliseconds call_limit = std::chrono::seconds(1),
                            std::chrono::milliseconds poll = std::chrono::seconds(1));
  ~LogindPowerWatch() override;
  LogindPowerWatch(const LogindPowerWatch&) = delete;
  LogindPowerWatch& operator=(const LogindPowerWatch&) = delete;

  PowerReport report() override;
  std::unique_ptr<PowerSession> watch(PowerWatchWhat what, std::function<void()> wake) override;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace lidward
