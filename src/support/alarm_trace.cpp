#include "support/alarm_trace.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "support/env.h"
#include "support/log.h"

namespace lidward::alarm_trace {

namespace {

constexpr std::string_view kTagOpen = "/*alarm-trace ";
constexpr std::string_view kTagClose = "*/";

thread_local uint32_t current_emit = 0;

}  // namespace

bool enabled() {
  static const bool on = env::debug();
  return on;
}

uint32_t next_id() {
  if (!enabled()) return 0;
  static std::atomic<uint32_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void mark(uint32_t id, std::string_view part) {
  if (id != 0) mark_at(id, part, std::chrono::steady_clock::now());
}

void mark_at(uint32_t id, std::string_view part, TimePoint at) {
  if (id == 0) return;
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  // On the stack: the log line is the only allocation a part costs.
  char line[128];
  const int n = std::snprintf(line, sizeof line, "alarm-trace %u %.*s %lld.%03lld", id,
                              static_cast<int>(part.size()), part.data(),
                              static_cast<long long>(us / 1000), static_cast<long long>(us % 1000));
  if (n > 0) debug_log(std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
}

Emitting::Emitting(uint32_t id) : outer_(current_emit) { current_emit = id; }
Emitting::~Emitting() { current_emit = outer_; }

uint32_t emitting() { return current_emit; }

std::string tag(uint32_t id) {
  if (id == 0) return {};
  std::string out(kTagOpen);
  out += std::to_string(id);
  out += kTagClose;
  return out;
}

uint32_t tagged(std::string_view script) {
  if (!script.starts_with(kTagOpen)) return 0;
  script.remove_prefix(kTagOpen.size());
  uint32_t id = 0;
  const auto [end, ec] = std::from_chars(script.data(), script.data() + script.size(), id);
  if (ec != std::errc() || !std::string_view(end, script.data() + script.size() - end)
                               .starts_with(kTagClose)) {
    return 0;
  }
  return id;
}

}  // namespace lidward::alarm_trace
