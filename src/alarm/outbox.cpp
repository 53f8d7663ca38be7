#include "alarm/outbox.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

#include "alarm/away_record.h"
#include "alarm/failure_text.h"
#include "alarm/threads.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using SystemTime = std::chrono::system_clock::time_point;

namespace {

constexpr const char* kRecordExt = ".json";
constexpr const char* kClaimedExt = ".sending";
// The retry thread looks at least this often, so a message kept while it slept waits no longer
// than its pause.
constexpr nanoseconds kLongestNap = seconds(5);
constexpr nanoseconds kLongestPause = seconds(600);
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

int64_t epoch_ms(SystemTime t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}
SystemTime from_epoch_ms(int64_t ms) { return SystemTime(milliseconds(ms)); }

// From the first attempt to the one after the `attempts`-th.
seconds schedule_span(int attempts) {
  seconds sum{0};
  for (int i = 1; i <= attempts; ++i) sum += Outbox::pause_after(i);
  return sum;
}

struct Record {
  std::string recipient;
  std::string photo;  // the copy in the outbox
  std::string time;   // the alarm's, as the mail shows it
  int64_t queued = 0;  // wall time of the first attempt, ms since the epoch
  int attempts = 0;
  std::string last_error;
  int64_t next_try = 0;  // wall time, ms since the epoch

  Json to_json() const {
    return Json{{"recipient", recipient}, {"photo", photo},       {"time", time},
                {"queued", queued},       {"attempts", attempts}, {"last_error", last_error},
                {"next_try", next_try}};
  }
  static Result<Record> from_text(const std::string& text) {
    Result<Json> j = parse_strict_json(text);
    if (!j) return fail(j.error());
    try {
      Record r;
      r.recipient = j->at("recipient").get<std::string>();
      r.photo = j->at("photo").get<std::string>();
      r.time = j->at("time").get<std::string>();
      r.queued = j->at("queued").get<int64_t>();
      r.attempts = j->at("attempts").get<int>();
      r.last_error = j->at("last_error").get<std::string>();
      r.next_try = j->at("next_try").get<int64_t>();
      return r;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
};

fs::path with_ext(const fs::path& folder, const std::string& id, const char* ext) {
  return folder / to_path(id + ext);
}

Result<Record> read_record(const fs::path& p) {
  Result<std::string> text = read_file(p);
  if (!text) return fail(text.error());
  return Record::from_text(*text);
}

Result<void> write_record(const fs::path& p, const Record& r) {
  return write_file_atomic(p, r.to_json().dump(2), /*owner_only=*/true);
}

// A new id sorts after every earlier one of this process: its time, then a counter.
std::string new_id() {
  static std::atomic<unsigned> counter{0};
  return "mail-" + std::to_string(epoch_ms(std::chrono::system_clock::now())) + "-" +
         std::to_string(counter.fetch_add(1));
}

std::string extension_of(const std::string& path) {
  const std::string ext = from_path(to_path(path).extension());
  return ext.empty() ? std::string(".bmp") : ext;
}

// A later attempt is a real outcome too: the readiness check reports the last one.
void record_outcome(const Result<void>& sent, const std::string& recipient,
                    const std::string& alarm_time) {
  if (sent) {
    away::record_email(Json{{"step", "email"}, {"state", "ok"},
                            {"text", "待发邮件（" + alarm_time + " 的警报）已发送到 " + recipient}},
                       recipient);
    return;
  }
  const ExplainedFailure why = explain_failure(FailureOf::Email, sent.error());
  away::record_email(Json{{"step", "email"}, {"state", "failed"}, {"text", why.text},
                          {"detail", why.detail}},
                     recipient);
}

}  // namespace

Outbox::Outbox(fs::path folder, ProcessRunner& runner, Clock& clock, milliseconds email_limit)
    : folder_(std::move(folder)), runner_(runner), clock_(clock), limit_(email_limit) {}

fs::path Outbox::default_folder() { return app_data_file("outbox"); }

seconds Outbox::pause_after(int attempts) {
  switch (attempts) {
    case 0:
    case 1:
      return seconds(30);
    case 2:
      return seconds(60);
    case 3:
      return seconds(120);
    case 4:
      return seconds(300);
    default:
      return seconds(600);
  }
}

void Outbox::start(Notify notify) {
  {
    std::lock_guard lock(mu_);
    notify_ = std::move(notify);
  }
  load();
  bool any;
  {
    std::lock_guard lock(mu_);
    any = !waiting_.empty();
    ensure_worker_locked();
  }
  if (any) changed();
}

void Outbox::load() {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const fs::path& p = entry.path();
    const std::string ext = from_path(p.extension());
    const std::string id = from_path(p.stem());
    if (ext == kClaimedExt) {
      // A send that never finished: waiting again, unless its record was already rewritten.
      const fs::path record = with_ext(folder_, id, kRecordExt);
      if (path_exists(record)) {
        remove_path(p);
      } else {
        std::error_code rename_ec;
        fs::rename(p, record, rename_ec);
        if (rename_ec) continue;
      }
      ids.push_back(id);
    } else if (ext == kRecordExt) {
      ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  const SystemTime wall = std::chrono::system_clock::now();
  const nanoseconds now = clock_.now();
  std::lock_guard lock(mu_);
  for (const std::string& id : ids) {
    const fs::path p = with_ext(folder_, id, kRecordExt);
    Result<Record> r = read_record(p);
    if (!r) {
      debug_log("outbox: dropped the unreadable message " + id + ": " + r.error());
      remove_path(p);
      continue;
    }
    if (wall - from_epoch_ms(r->queued) > kGiveUpAfter) {
      debug_log("outbox: gave up the e-mail to " + r->recipient + " of " + r->time +
                " after a day: " + r->last_error);
      remove_path(to_path(r->photo));
      remove_path(p);
      continue;
    }
    // The pause the record asked for, as far as it is still to come; never longer than the
    // longest pause, whatever the wall clock did meanwhile.
    const auto left = std::clamp<nanoseconds>(
        std::chrono::duration_cast<nanoseconds>(from_epoch_ms(r->next_try) - wall),
        nanoseconds{0}, kLongestPause);
    waiting_[id] = Entry{now + left, wall + std::chrono::duration_cast<milliseconds>(left),
                         r->last_error};
    last_error_ = r->last_error;
  }
  // A photo copy whose record never got written (the run ended in between) belongs to nobody.
  std::vector<fs::path> orphans;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = from_path(entry.path().filename());
    if (name.starts_with("mail-") && !waiting_.count(name.substr(0, name.find('.')))) {
      orphans.push_back(entry.path());
    }
  }
  for (const auto& p : orphans) remove_path(p);
}

Result<void> Outbox::keep(const EmailJob& job, const std::string& error) {
  Result<std::string> photo = read_file(to_path(job.photo_path));
  if (!photo) return fail("the photo cannot be read: " + photo.error());
  (void)make_app_data_dir();
  if (Result<void> made = make_private_dir(folder_); !made) return fail(made.error());

  const std::string id = new_id();
  const fs::path copy = with_ext(folder_, id, extension_of(job.photo_path).c_str());
  if (Result<void> w = write_file_atomic(copy, *photo, /*owner_only=*/true); !w) {
    return fail(w.error());
  }
  const SystemTime wall = std::chrono::system_clock::now();
  const seconds pause = pause_after(1);
  Record r{job.recipient, from_path(copy), job.alarm_time, epoch_ms(wall), 1, error,
           epoch_ms(wall + pause)};
  if (Result<void> w = write_record(with_ext(folder_, id, kRecordExt), r); !w) {
    remove_path(copy);
    return fail(w.error());
  }
  debug_log("outbox: kept the e-mail to " + job.recipient + "; next try at " +
            local_time_text(kTimeFormat, wall + pause));
  {
    std::lock_guard lock(mu_);
    waiting_[id] = Entry{clock_.now() + pause, wall + pause, error};
    last_error_ = error;
    ensure_worker_locked();
  }
  changed();
  return success();
}

Outbox::Attempt Outbox::attempt(const std::string& id) {
  const fs::path record_path = with_ext(folder_, id, kRecordExt);
  const fs::path claimed = with_ext(folder_, id, kClaimedExt);
  std::error_code ec;
  fs::rename(record_path, claimed, ec);
  if (ec) {
    if (path_exists(claimed)) return Attempt::NotMine;
    debug_log("outbox: the message " + id + " has gone from the folder");
    forget(id);
    return Attempt::Dropped;
  }

  Result<Record> r = read_record(claimed);
  if (!r) {
    debug_log("outbox: dropped the unreadable message " + id + ": " + r.error());
    remove_path(claimed);
    forget(id);
    return Attempt::Dropped;
  }
  ++r->attempts;
  debug_log("outbox: sending the e-mail to " + r->recipient + " of " + r->time + ", attempt " +
            std::to_string(r->attempts));
  Result<void> sent = run_email_script({r->recipient, r->photo, r->time}, runner_, limit_);
  record_outcome(sent, r->recipient, r->time);
  if (sent) {
    debug_log("outbox: e-mail sent to " + r->recipient);
    remove_path(to_path(r->photo));
    remove_path(claimed);
    forget(id);
    return Attempt::Sent;
  }

  const SystemTime wall = std::chrono::system_clock::now();
  r->last_error = sent.error();
  if (schedule_span(r->attempts) > kGiveUpAfter ||
      wall - from_epoch_ms(r->queued) > kGiveUpAfter) {
    debug_log("outbox: gave up the e-mail to " + r->recipient + " of " + r->time + " after " +
              std::to_string(r->attempts) + " attempts in a day: " + r->last_error);
    remove_path(to_path(r->photo));
    remove_path(claimed);
    std::lock_guard lock(mu_);
    waiting_.erase(id);
    last_error_ = r->last_error;
    return Attempt::Dropped;
  }
  const seconds pause = pause_after(r->attempts);
  r->next_try = epoch_ms(wall + pause);
  debug_log("outbox: the e-mail to " + r->recipient + " failed: " + r->last_error +
            "; next try at " + local_time_text(kTimeFormat, wall + pause));
  if (Result<void> w = write_record(record_path, *r); !w) {
    // Without its record the message cannot wait: better said once than lost in silence.
    debug_log("outbox: the e-mail to " + r->recipient + " cannot wait any longer: " + w.error());
    remove_path(to_path(r->photo));
    remove_path(claimed);
    forget(id);
    return Attempt::Dropped;
  }
  remove_path(claimed);
  std::lock_guard lock(mu_);
  if (auto it = waiting_.find(id); it != waiting_.end()) {
    it->second = Entry{clock_.now() + pause, wall + pause, r->last_error};
  }
  last_error_ = r->last_error;
  return Attempt::Failed;
}

void Outbox::forget(const std::string& id) {
  std::lock_guard lock(mu_);
  waiting_.erase(id);
  if (waiting_.empty()) last_error_.clear();
}

Json Outbox::status() {
  std::lock_guard lock(mu_);
  return status_locked();
}

Json Outbox::status_locked() const {
  std::string next;
  if (!waiting_.empty()) {
    const auto soonest = std::min_element(
        waiting_.begin(), waiting_.end(),
        [](const auto& a, const auto& b) { return a.second.next_try < b.second.next_try; });
    next = local_time_text(kTimeFormat, soonest->second.next_try);
  }
  const std::string error = waiting_.empty() ? std::string() : last_error_;
  // The owner reads what to do; the raw words are the small print.
  return Json{{"waiting", waiting_.size()},
              {"last_error", error},
              {"last_error_text",
               error.empty() ? std::string() : explain_failure(FailureOf::Email, error).text},
              {"next_try", next}};
}

void Outbox::changed() {
  Notify notify;
  Json s;
  {
    std::lock_guard lock(mu_);
    notify = notify_;
    s = status_locked();
  }
  if (notify) notify(s);
}

Json Outbox::retry_now() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : waiting_) ids.push_back(id);
  }
  bool any = false;
  for (const std::string& id : ids) any |= attempt(id) != Attempt::NotMine;
  if (any) changed();
  return status();
}

Json Outbox::drop_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : waiting_) ids.push_back(id);
  }
  size_t dropped = 0;
  for (const std::string& id : ids) {
    const fs::path record_path = with_ext(folder_, id, kRecordExt);
    const fs::path claimed = with_ext(folder_, id, kClaimedExt);
    // Claimed like a send, so a send in progress keeps its message.
    std::error_code ec;
    fs::rename(record_path, claimed, ec);
    if (ec) continue;
    if (Result<Record> r = read_record(claimed)) remove_path(to_path(r->photo));
    remove_path(claimed);
    forget(id);
    ++dropped;
  }
  if (dropped > 0) {
    debug_log("outbox: dropped " + std::to_string(dropped) + " waiting e-mail(s)");
    changed();
  }
  return status();
}

void Outbox::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
}

void Outbox::ensure_worker_locked() {
  if (worker_running_ || stopped_ || waiting_.empty()) return;
  // Enrolled here, before the thread exists, so a test clock waits for its first sleep.
  std::shared_ptr<ClockTicket> ticket = clock_.enroll();
  worker_running_ = true;
  Result<void> started = start_detached(
      "outbox thread", [self = shared_from_this(), ticket] { self->worker(*ticket); });
  if (!started) {
    worker_running_ = false;
    debug_log("outbox: could not start the retry thread: " + started.error());
  }
}

void Outbox::worker(ClockTicket& ticket) {
  for (;;) {
    std::vector<std::string> due;
    nanoseconds nap = kLongestNap;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || waiting_.empty()) {
        worker_running_ = false;
        return;
      }
      const nanoseconds now = clock_.now();
      for (const auto& [id, entry] : waiting_) {
        if (entry.due <= now) {
          due.push_back(id);
        } else {
          nap = std::min(nap, entry.due - now);
        }
      }
    }
    if (due.empty()) {
      ticket.sleep_for(nap);
      continue;
    }
    bool any = false;
    for (const std::string& id : due) {
      if (attempt(id) != Attempt::NotMine) {
        any = true;
        continue;
      }
      // Someone else is sending it: look again later rather than at once.
      std::lock_guard lock(mu_);
      if (auto it = waiting_.find(id); it != waiting_.end()) {
        it->second.due = clock_.now() + kLongestNap;
      }
    }
    if (any) changed();
  }
}

}  // namespace lidward
