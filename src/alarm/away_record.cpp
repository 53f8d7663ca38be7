#include "alarm/away_record.h"

#include <mutex>
#include <utility>

#include "settings/store.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward::away {

namespace {

constexpr const char* kRecordFile = "away.json";
// In the order the owner reads them: what set the alarm off first.
constexpr const char* kSteps[] = {"trigger", "photo", "email", "lock"};
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

std::mutex& record_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

Json fresh() {
  return Json{{"count", 0}, {"next_id", 1}, {"alarms", Json::array()}, {"last", Json::object()}};
}

// Only a record of the shape we write is taken; anything else starts afresh.
Json read_locked() {
  Result<std::string> text = read_file(app_data_file(kRecordFile));
  if (!text) return fresh();
  Result<Json> j = parse_strict_json(*text);
  if (!j || !j->is_object()) return fresh();
  Json r = fresh();
  for (const char* key : {"count", "next_id"}) {
    if (auto it = j->find(key); it != j->end() && it->is_number_unsigned()) r[key] = *it;
  }
  if (auto it = j->find("alarms"); it != j->end() && it->is_array()) {
    for (const Json& a : *it) {
      if (a.is_object() && a.contains("id") && a["id"].is_number_unsigned()) r["alarms"].push_back(a);
    }
  }
  if (auto it = j->find("last"); it != j->end() && it->is_object()) r["last"] = *it;
  return r;
}

void write_locked(const Json& r) {
  (void)make_app_data_dir();
  // The photos' paths and what went wrong are the owner's business alone.
  if (Result<void> w = write_private_file(app_data_file(kRecordFile), r.dump(2)); !w) {
    debug_log("away record not written: " + w.error());
  }
}

template <class F>
auto with_record(F change) {
  std::lock_guard lock(record_mu());
  Json r = read_locked();
  return change(r);
}

Json* alarm_in(Json& r, uint64_t id) {
  for (Json& a : r["alarms"]) {
    if (a.value("id", uint64_t{0}) == id) return &a;
  }
  return nullptr;
}

Json with_time(Json outcome) {
  outcome["time"] = local_time_text(kTimeFormat);
  return outcome;
}

}  // namespace

uint64_t begin_alarm(const std::string& time) {
  return with_record([&](Json& r) {
    const uint64_t id = r["next_id"].get<uint64_t>();
    r["next_id"] = id + 1;
    r["count"] = r["count"].get<uint64_t>() + 1;
    Json& alarms = r["alarms"];
    alarms.push_back(Json{{"id", id}, {"time", time}, {"photo_path", ""}, {"steps", Json::object()}});
    while (alarms.size() > kKeptAlarms) alarms.erase(alarms.begin());
    write_locked(r);
    return id;
  });
}

void record_photo(uint64_t alarm, const std::string& path, const Json& fallback) {
  with_record([&](Json& r) {
    Json* a = alarm_in(r, alarm);
    if (!a) return;
    (*a)["photo_path"] = path;
    if (fallback.is_object()) (*a)["photo_fallback"] = fallback;
    write_locked(r);
  });
}

void record_step(uint64_t alarm, const Json& outcome) {
  if (!outcome.is_object() || !outcome.contains("step") || !outcome["step"].is_string()) return;
  const std::string step = outcome["step"];
  with_record([&](Json& r) {
    if (Json* a = alarm_in(r, alarm)) (*a)["steps"][step] = outcome;
    const std::string state = outcome.value("state", "");
    if (step == "lock" && (state == "ok" || state == "failed")) r["last"]["lock"] = with_time(outcome);
    write_locked(r);
  });
}

void record_email(const Json& outcome, const std::string& recipient) {
  Json last = with_time(outcome);
  last["settings"] = email_settings_key(recipient);
  with_record([&](Json& r) {
    r["last"]["email"] = last;
    write_locked(r);
  });
}

Json summary() {
  return with_record([](Json& r) {
    Json alarms = Json::array();
    for (const Json& a : r["alarms"]) {
      Json out{{"id", a["id"]}, {"time", a.value("time", "")}, {"photo_path", a.value("photo_path", "")}};
      if (a.contains("photo_fallback")) out["photo_fallback"] = a["photo_fallback"];
      Json steps = Json::array();
      const Json& kept = a.contains("steps") && a["steps"].is_object() ? a["steps"] : Json::object();
      for (const char* s : kSteps) {
        if (kept.contains(s)) steps.push_back(kept[s]);
      }
      out["steps"] = std::move(steps);
      alarms.push_back(std::move(out));
    }
    return Json{{"count", r["count"]}, {"alarms", std::move(alarms)}};
  });
}

std::size_t pending() {
  return with_record([](Json& r) { return r["count"].get<std::size_t>(); });
}

Result<void> dismiss() {
  return with_record([](Json& r) -> Result<void> {
    r["count"] = 0;
    r["alarms"] = Json::array();
    (void)make_app_data_dir();
    return write_private_file(app_data_file(kRecordFile), r.dump(2));
  });
}

std::optional<std::string> photo_of(uint64_t alarm) {
  return with_record([&](Json& r) -> std::optional<std::string> {
    const Json* a = alarm_in(r, alarm);
    if (!a || !(*a)["photo_path"].is_string() || (*a)["photo_path"].get<std::string>().empty()) {
      return std::nullopt;
    }
    return (*a)["photo_path"].get<std::string>();
  });
}

Json last_outcomes() {
  return with_record([](Json& r) { return r["last"]; });
}

std::string email_settings_key(const std::string& recipient) {
  const SmtpConfig smtp = load_smtp_config().value_or(SmtpConfig::defaults());
  return recipient + " via " + smtp.smtp_user + "@" + smtp.smtp_host + ":" +
         std::to_string(smtp.smtp_port);
}

}  // namespace lidward::away
