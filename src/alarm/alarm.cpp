#include "alarm/alarm.h"

#include <chrono>
#include <exception>
#include <thread>

#include "alarm/email.h"
#include "alarm/photo.h"
#include "settings/store.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

constexpr auto kBeepPause = std::chrono::milliseconds(500);
constexpr auto kLockDelay = std::chrono::milliseconds(500);

// Without a secret store a protected password cannot be read back; the file then counts as
// invalid, like any other unreadable settings file.
class NoSecrets final : public SecretStore {
 public:
  Result<std::string> seal(std::string_view) override { return fail("no secret store"); }
  Result<std::string> unseal(std::string_view) override { return fail("no secret store"); }
};

GuardConfig fresh_settings(const Platform& platform) {
  if (platform.secrets) return load_config_or_defaults(*platform.secrets);
  NoSecrets none;
  return load_config_or_defaults(none);
}

// Starts a detached worker; when the system cannot give us a thread, that step is skipped.
template <class F>
void start_detached(const char* what, F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::exception& e) {
    debug_log(std::string("trigger_alarm: could not start the ") + what + " thread: " + e.what());
  }
}

void beep_pattern(Workstation* station) {
  station->beep();
  std::this_thread::sleep_for(kBeepPause);
  station->beep();
  std::this_thread::sleep_for(kBeepPause);
  station->beep();
}

}  // namespace

void trigger_alarm(const shell::AppHandle& app, const Platform& platform) {
  const GuardConfig config = fresh_settings(platform);

  const std::string photo_path = take_photo(config.photoSavePath, platform).value_or(std::string());
  debug_log("trigger_alarm: photo_path=" + photo_path);

  Json payload = Json::object();
  payload["photo_path"] = photo_path;
  if (!photo_path.empty()) {
    if (auto bytes = read_file(to_path(photo_path))) {
      payload["photo"] = photo_data_url(photo_path, *bytes);
    }
  }
  if (app) {
    try {
      (void)app->emit("guard-triggered", payload);
    } catch (const std::exception&) {
      // The page not hearing of the alarm must not stop the beeps and the lock.
    }
  }

  if (config.photoSendEmail && !config.emailAddress.empty() && !photo_path.empty() &&
      platform.processes != nullptr) {
    EmailJob job{config.emailAddress, photo_path, local_time_text("%Y-%m-%d %H:%M:%S")};
    ProcessRunner* runner = platform.processes;
    start_detached("e-mail", [job = std::move(job), runner] { send_alarm_email(job, *runner); });
  }

  if (config.alarmSound && platform.workstation != nullptr) {
    Workstation* station = platform.workstation;
    start_detached("alarm sound", [station] { beep_pattern(station); });
  }

  if (config.lockWindows && platform.workstation != nullptr) {
    std::this_thread::sleep_for(kLockDelay);
    platform.workstation->lock();
  }
}

}  // namespace lidward
