#pragma once
// The lid and the power supply while armed. Someone who means to take the laptop touches neither
// mouse nor keyboard: they close the lid (and the machine sleeps, the guard with it) or pull the
// charger. The port tells what happened since the last look, and holds off the machine's sleep
// for a moment, so that the alarm before a suspend gets out first.
#include <functional>
#include <memory>
#include <string>

namespace lidward {

// What happened since the previous take(), latched by the adapter between polls.
struct PowerEvents {
  // The machine is about to suspend (logind's PrepareForSleep(true), PBT_APMSUSPEND). It waits
  // for let_sleep(), or for the adapter's own limit, whichever comes first.
  bool sleeping = false;
  bool resumed = false;     // back from a suspend
  bool lid_closed = false;  // the lid switch went from open to closed
  bool unplugged = false;   // external power went away (on battery, the line power offline)
};

// What a watch looks at, from the settings.
struct PowerWatchWhat {
  bool lid = true;    // suspends (held off while the alarm gets out), resumes, the lid switch
  bool power = true;  // external power
};

// What this machine reports, for the readiness check; found with short limits.
struct PowerReport {
  bool sleep = false;       // a suspend is heard before it happens
  bool lid = false;         // a lid switch is reported
  bool power = false;       // an external power supply (or a battery) is reported
  bool on_battery = false;  // running on battery now
  std::string detail;       // what answered, or why nothing did (English)
};

// One arming's watch. While it lives and watches the lid, the machine's sleep waits for it.
class PowerSession {
 public:
  virtual ~PowerSession() = default;
  // What happened since the last call (or since the watch began).
  virtual PowerEvents take() = 0;
  // The alarm before a suspend is out, or none is coming: the machine may sleep now. Any
  // thread; once per suspend is enough, more do no harm. The hold comes back after the resume.
  virtual void let_sleep() = 0;
};

class PowerWatch {
 public:
  virtual ~PowerWatch() = default;
  virtual PowerReport report() = 0;
  // Starts watching; what cannot be watched here is logged (and report() says it). `wake` is
  // called after each event latched, from the adapter's thread, so that a monitor can look at
  // once instead of at its next poll. Empty: nobody.
  virtual std::unique_ptr<PowerSession> watch(PowerWatchWhat what,
                                              std::function<void()> wake = {}) = 0;
};

}  // namespace lidward
