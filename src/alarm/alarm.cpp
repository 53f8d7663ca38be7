#include "alarm/alarm.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "alarm/away_record.h"
#include "alarm/email.h"
#include "alarm/failure_text.h"
#include "alarm/outbox.h"
#include "alarm/photo.h"
#include "alarm/threads.h"
#include "settings/store.h"
#include "support/alarm_trace.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

// In the app data folder: photos taken while "照片存本地" is off, until the e-mail has them.
constexpr const char* kPrivatePhotoFolder = "private_photos";

constexpr auto kBeepPause = std::chrono::milliseconds(500);
// The session is locked this long after the intrusion at the latest, even when the screen
// capture that the lock waits for hangs.
constexpr auto kLockLimit = std::chrono::seconds(3);

// When the system cannot give us a thread, that step is skipped and the sequence goes on.
template <class F>
bool start_step(const char* thread, F body) {
  if (Result<void> started = start_detached(thread, std::move(body)); !started) {
    debug_log(std::string("trigger_alarm: could not start the ") + thread + ": " + started.error());
    return false;
  }
  return true;
}

void beep_pattern(Workstation& station) {
  station.beep();
  std::this_thread::sleep_for(kBeepPause);
  station.beep();
  std::this_thread::sleep_for(kBeepPause);
  station.beep();
}

// The photo step on a thread of its own, so the lock need not wait for a slow webcam.
struct PhotoStep {
  std::mutex mu;
  std::condition_variable done_cv;
  bool screen_taken = false;
  bool done = false;
  std::optional<Result<Photo>> photo;

  void take_screen() {
    {
      std::lock_guard lock(mu);
      screen_taken = true;
    }
    done_cv.notify_all();
  }
  void finish(Result<Photo> result) {
    {
      std::lock_guard lock(mu);
      photo = std::move(result);
      screen_taken = done = true;
    }
    done_cv.notify_all();
  }
  // True when the screen was in memory by `deadline`.
  bool wait_for_screen_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return done_cv.wait_until(lock, deadline, [&] { return screen_taken; });
  }
  Result<Photo> take() {
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return done; });
    return std::move(*photo);
  }
};

// What the alarm screen shows of one step as soon as its outcome is known; the raw words of a
// failure, when there are any, go beneath in small print.
Json step_outcome(const char* step, const char* state, std::string text, std::string detail = {}) {
  Json j{{"step", step}, {"state", state}, {"text", std::move(text)}};
  if (!detail.empty()) j["detail"] = std::move(detail);
  return j;
}

// To the alarm screen, and into the away record for the summary.
void emit_step(const shell::AppHandle& app, uint64_t alarm, const Json& outcome) {
  away::record_step(alarm, outcome);
  if (app) (void)app->emit("guard-alarm-step", outcome);
}

Json lock_session(const shell::AppHandle& app, Workstation& station, const LockHandOver& hand_over,
                  uint32_t trace) {
  // A locker must be able to take the keyboard and the pointer; the guard takes them back at once
  // when the lock did not answer.
  if (app) app->yield_to_locker();
  if (hand_over.release) {
    hand_over.release();
  } else if (app) {
    (void)app->hold_keyboard(false);
    (void)app->hold_pointer(false);
  }
  alarm_trace::mark(trace, "lock-start");
  Result<void> locked = station.lock();
  alarm_trace::mark(trace, "lock-end");
  if (hand_over.done) hand_over.done(locked.ok());
  if (!locked) {
    debug_log("trigger_alarm: the session was not locked: " + locked.error());
    const ExplainedFailure why = explain_failure(FailureOf::Lock, locked.error());
    return step_outcome("lock", "failed", "无法锁定屏幕：" + why.text, why.detail);
  }
  return step_outcome("lock", "ok", "屏幕已锁定");
}

// A folder of ours for photos that are not to stay: nobody else may look into it.
Result<std::string> private_photo_folder() {
  const std::filesystem::path dir = app_data_file(kPrivatePhotoFolder);
  if (Result<void> made = make_private_dir(dir); !made) return fail(made.error());
  return from_path(dir);
}

// The e-mail thread's body: one attempt, and the outbox when that fails. True when the photo
// has been taken care of: sent, or copied into the outbox.
bool email_step(const shell::AppHandle& app, uint64_t alarm, const EmailJob& job,
                ProcessRunner& runner, const ScriptLimits& limits) {
  Result<void> sent = send_alarm_email(job, runner, limits.email);
  if (sent) {
    const Json outcome = step_outcome("email", "ok", "邮件已发送到 " + job.recipient);
    away::record_email(outcome, job.recipient);
    emit_step(app, alarm, outcome);
    return true;
  }
  const ExplainedFailure why = explain_failure(FailureOf::Email, sent.error());
  away::record_email(step_outcome("email", "failed", why.text, why.detail), job.recipient);
  Result<void> kept =
      limits.outbox ? limits.outbox->keep(job, sent.error()) : fail("no outbox here");
  if (kept) {
    emit_step(app, alarm,
              step_outcome("email", "queued", "邮件未能发送，已放入待发队列稍后重试：" + why.text,
                           why.detail));
    return true;
  }
  debug_log("trigger_alarm: the e-mail cannot wait in the outbox: " + kept.error());
  emit_step(app, alarm, step_outcome("email", "failed", "邮件未能发送：" + why.text, why.detail));
  return false;  // the photo stays where it is, the only copy there is
}

void alarm_sequence(const shell::AppHandle& app, const Platform& platform,
                    const ScriptLimits& limits, uint32_t trace, const LockHandOver& hand_over,
                    const AlarmCause& cause, const std::function<void()>& secured) {
  const auto intrusion = std::chrono::steady_clock::now();
  alarm_trace::mark_at(trace, "alarm-start", intrusion);
  const GuardConfig config = load_config_or_defaults(platform.secrets);
  alarm_trace::mark(trace, "config-read");
  const std::string alarm_time = local_time_text("%Y-%m-%d %H:%M:%S");

  // "照片存本地" off: the photo lives in a folder of ours only until the e-mail has it.
  std::string folder = config.photoSavePath;
  if (!config.photoSaveLocal) {
    if (Result<std::string> kept = private_photo_folder()) {
      folder = *kept;
    } else {
      debug_log("trigger_alarm: no private photo folder: " + kept.error());
    }
  }
  const bool transient = !config.photoSaveLocal;

  auto step = std::make_shared<PhotoStep>();
  // The screenshot's data URL goes ahead to the page while the webcam script runs: handing 8 MB
  // to the web view takes it a good part of a tenth of a second.
  ScreenUrlReady stage;
  if (app) stage = [app](const std::string& url) { app->stage(url); };
  // Before a suspend there is no time for the webcam: the resume's alarm takes its photo.
  const auto webcam_limit = cause.before_sleep ? std::chrono::milliseconds(0) : limits.webcam;
  if (cause.before_sleep) debug_log("trigger_alarm: the machine is about to sleep");
  const auto photo_body = [step, folder, platform, limit = webcam_limit, trace, stage] {
    alarm_trace::mark(trace, "photo-thread");
    Result<Photo> photo = fail("the photo step ended by an exception");
    absorbing_exceptions("photo step", [&] {
      photo = take_photo(folder, platform, limit, trace, stage, [&step] { step->take_screen(); });
    });
    step->finish(std::move(photo));
  };
  if (Result<void> started = start_detached("photo thread", photo_body); !started) {
    debug_log("trigger_alarm: could not start the photo thread: " + started.error());
    photo_body();
  }
  // The screen is evidence as it is now: once it is in memory the session is locked, and the
  // webcam, the event and the e-mail carry on behind the lock. The lock's outcome is told after
  // "guard-triggered", which opens the alarm screen.
  std::optional<Json> lock_outcome;
  if (config.lockWindows) {
    if (!step->wait_for_screen_until(intrusion + kLockLimit)) {
      debug_log("trigger_alarm: the screen capture is still running; locking first");
    }
    lock_outcome = lock_session(app, platform.workstation, hand_over, trace);
  }
  // The away record, written (and synced) behind the lock while the webcam runs: on neither the
  // lock's way nor the page's.
  const uint64_t alarm = away::begin_alarm(alarm_time);

  std::string photo_path;
  Json photo_outcome;
  {
    Json payload = Json::object();
    Result<Photo> photo = step->take();
    alarm_trace::mark(trace, "photo-ready");
    if (photo) photo_path = photo->path;
    debug_log("trigger_alarm: photo_path=" + photo_path);
    payload["photo_path"] = photo_path;
    // The photo folder failed and the photo is in ours instead: the page says so, and where.
    if (photo && photo->folder_failed) {
      payload["photo_fallback"] = {{"folder", photo->folder_failed->folder},
                                   {"reason", photo->folder_failed->reason}};
    }
    // From the bytes the photo step holds: built once, moved in. None: null, so the page lets go
    // of an earlier alarm's photo.
    alarm_trace::mark(trace, "data-url-start");
    if (photo && photo->bytes) {
      payload["photo"] = photo->data_url.empty() ? photo_data_url(photo_path, *photo->bytes)
                                                 : std::move(photo->data_url);
    } else {
      payload["photo"] = nullptr;
    }
    alarm_trace::mark(trace, "data-url-end");
    const ExplainedFailure folder_why =
        !photo                 ? explain_failure(FailureOf::PhotoFolder, photo.error())
        : photo->folder_failed ? explain_failure(FailureOf::PhotoFolder, photo->folder_failed->reason)
                               : ExplainedFailure{};
    photo_outcome =
        !photo ? step_outcome("photo", "failed", "未能保存照片：" + folder_why.text, folder_why.detail)
        : transient ? step_outcome("photo", "ok", "照片已拍下（未存本地）")
        : photo->folder_failed
            ? step_outcome("photo", "ok",
                           "照片文件夹无法使用（" + folder_why.text + "），照片已改存到: " + photo_path,
                           folder_why.detail)
            : step_outcome("photo", "ok", "照片已保存: " + photo_path);
    const Json fallback = payload.contains("photo_fallback") ? payload["photo_fallback"] : Json();
    if (app) {
      // The shell traces the event's way to the page under the alarm's id.
      const alarm_trace::Emitting emitting(trace);
      alarm_trace::mark(trace, "emit-start");
      (void)app->emit("guard-triggered", payload);
      alarm_trace::mark(trace, "emit-end");
      app->stage(std::string());  // a webcam photo, or none: the screenshot was not wanted
    }
    away::record_photo(alarm, transient ? std::string() : photo_path, fallback);
  }  // the photo's bytes are let go here
  if (!cause.trigger.empty()) {
    emit_step(app, alarm, step_outcome("trigger", "alarm", "触发原因：" + cause.trigger));
  }
  emit_step(app, alarm, photo_outcome);
  emit_step(app, alarm, lock_outcome ? *lock_outcome : step_outcome("lock", "off", "未开启锁屏"));

  bool mailing = false;
  if (!config.photoSendEmail) {
    emit_step(app, alarm, step_outcome("email", "off", "未开启邮件通知"));
  } else if (config.emailAddress.empty()) {
    emit_step(app, alarm, step_outcome("email", "failed", "邮件未能发送：未设置收件邮箱，请在设置里填写"));
  } else if (photo_path.empty()) {
    emit_step(app, alarm, step_outcome("email", "failed", "邮件未能发送：没有照片可发送"));
  } else if (cause.before_sleep && limits.outbox) {
    // No network to be had while the machine goes down: the outbox sends it after the resume.
    EmailJob job{config.emailAddress, photo_path, local_time_text("%Y-%m-%d %H:%M:%S")};
    if (Result<void> kept = limits.outbox->keep(job, "the machine went to sleep"); kept) {
      emit_step(app, alarm,
                step_outcome("email", "queued", "设备即将休眠，邮件已放入待发队列，唤醒后发送"));
    } else {
      debug_log("trigger_alarm: the e-mail cannot wait in the outbox: " + kept.error());
      emit_step(app, alarm,
                step_outcome("email", "failed", "邮件未能放入待发队列，没有发送", kept.error()));
      mailing = true;  // the photo stays where it is, the only copy there is
    }
  } else {
    EmailJob job{config.emailAddress, photo_path, local_time_text("%Y-%m-%d %H:%M:%S")};
    mailing = start_step("e-mail thread", [app, alarm, job = std::move(job),
                                           &runner = platform.processes, limits, transient] {
      if (email_step(app, alarm, job, runner, limits) && transient) {
        remove_path(to_path(job.photo_path));
      }
    });
    if (!mailing) {
      emit_step(app, alarm, step_outcome("email", "failed", "邮件未能发送：无法启动发送线程"));
    }
  }
  // Without a mail to take it, a photo that is not to be kept goes once the page has it.
  if (transient && !mailing && !photo_path.empty()) remove_path(to_path(photo_path));
  secured();
  if (config.alarmSound) {
    start_step("alarm sound thread",
               [&station = platform.workstation] { beep_pattern(station); });
  }
}

}  // namespace

void trigger_alarm(const shell::AppHandle& app, const Platform& platform,
                   const ScriptLimits& limits, uint32_t trace_id, const LockHandOver& hand_over,
                   const AlarmCause& cause) {
  const uint32_t trace = trace_id != 0 ? trace_id : alarm_trace::next_id();
  bool told = false;
  const auto secured = [&] {
    if (std::exchange(told, true) || !cause.secured) return;
    alarm_trace::mark(trace, "secured");
    cause.secured();
  };
  absorbing_exceptions("trigger_alarm", [&] {
    alarm_sequence(app, platform, limits, trace, hand_over, cause, secured);
  });
  // However the sequence ended: a machine waiting to sleep is not kept waiting by us.
  absorbing_exceptions("trigger_alarm", secured);
}

}  // namespace lidward
