#pragma once
// What happened while the owner was away, kept in "away.json" in the app data folder, so that the
// page's summary outlives the page and the program: each alarm since the owner last looked, with
// its photo and the outcome of each of its steps. Beside them, the last real outcome of a lock
// and of an e-mail, which the readiness check reports rather than guess from what is installed.
// Any thread; every call reads and rewrites the small file under one lock. A record that cannot
// be read is started afresh; one that cannot be written is said in the log, and the alarm goes on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/result.h"

namespace lidward::away {

// The alarms kept with their details; more are counted.
inline constexpr std::size_t kKeptAlarms = 20;

// A new alarm at `time` (local, "%Y-%m-%d %H:%M:%S"); its id.
uint64_t begin_alarm(const std::string& time);
// Its photo ("" for none) and, when the photo folder could not take it, {"folder", "reason"}.
void record_photo(uint64_t alarm, const std::string& path, const Json& fallback);
// One step's outcome as the alarm screen hears it ({"step", "state", "text", "detail"?}); a
// lock's that was tried is also the last lock outcome.
void record_step(uint64_t alarm, const Json& outcome);
// An e-mail that went out or failed (an alarm's, the outbox's, the test's) to `recipient`: the
// last e-mail outcome, with the settings it was sent with.
void record_email(const Json& outcome, const std::string& recipient);

// {"count": alarms since the owner last looked, "alarms": [{"id", "time", "photo_path",
// "photo_fallback"?, "steps": [outcomes in the order photo, email, lock]}], newest kept last}.
Json summary();
std::size_t pending();
// The owner has looked: the alarms go, the last outcomes stay.
Result<void> dismiss();
// The photo of an alarm in the record, if it took one.
std::optional<std::string> photo_of(uint64_t alarm);

// {"lock"?: outcome + "time", "email"?: outcome + "time", "settings"}: the last of each.
Json last_outcomes();
// What an e-mail outcome's "settings" holds: who it went to and through which account.
std::string email_settings_key(const std::string& recipient);

}  // namespace lidward::away
