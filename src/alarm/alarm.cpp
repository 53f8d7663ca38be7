#include "alarm/alarm.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "alarm/email.h"
#include "alarm/photo.h"
#include "alarm/threads.h"
#include "settings/store.h"
#include "support/base64.h"
#include "support/log.h"
#include "support/text.h"

namespace lidward {

namespace {

constexpr auto kBeepPause = std::chrono::milliseconds(500);
constexpr auto kLockDelay = std::chrono::milliseconds(500);

// When the system cannot give us a thread, that step is skipped and the sequence goes on.
template <class F>
void start_step(const char* thread, F body) {
  if (Result<void> started = start_detached(thread, std::move(body)); !started) {
    debug_log(std::string("trigger_alarm: could not start the ") + thread + ": " + started.error());
  }
}

void beep_pattern(Workstation& station) {
  station.beep();
  std::this_thread::sleep_for(kBeepPause);
  station.beep();
  std::this_thread::sleep_for(kBeepPause);
  station.beep();
}

void alarm_sequence(const shell::AppHandle& app, const Platform& platform,
                    const ScriptLimits& limits) {
  const GuardConfig config = load_config_or_defaults(platform.secrets);

  std::string photo_path;
  Json payload = Json::object();
  {
    Result<Photo> photo = take_photo(config.photoSavePath, platform, limits.webcam);
    if (photo) photo_path = photo->path;
    debug_log("trigger_alarm: photo_path=" + photo_path);
    payload["photo_path"] = photo_path;
    // From the bytes the photo step holds: built once, moved in.
    if (photo && photo->bytes) payload["photo"] = photo_data_url(photo_path, *photo->bytes);
  }  // the photo's bytes are let go before the page's copy of the payload is made
  if (app) (void)app->emit("guard-triggered", payload);

  if (config.photoSendEmail && !config.emailAddress.empty() && !photo_path.empty()) {
    EmailJob job{config.emailAddress, photo_path, local_time_text("%Y-%m-%d %H:%M:%S")};
    start_step("e-mail thread",
               [job = std::move(job), &runner = platform.processes, limit = limits.email] {
                 send_alarm_email(job, runner, limit);
               });
  }
  if (config.alarmSound) {
    start_step("alarm sound thread",
               [&station = platform.workstation] { beep_pattern(station); });
  }
  if (config.lockWindows) {
    std::this_thread::sleep_for(kLockDelay);
    if (Result<void> locked = platform.workstation.lock(); !locked) {
      debug_log("trigger_alarm: the session was not locked: " + locked.error());
    }
  }
}

}  // namespace

void trigger_alarm(const shell::AppHandle& app, const Platform& platform,
                   const ScriptLimits& limits) {
  absorbing_exceptions("trigger_alarm", [&] { alarm_sequence(app, platform, limits); });
}

}  // namespace lidward
