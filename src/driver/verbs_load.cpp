// Load verb: {"id": ID, "emit_burst": {"threads": T, "count": N, "event": NAME}} sends N events
// from each of T threads started at once, as alarm and monitor threads would, and answers when
// all have been handed to the shell. Payload: {"thread": t, "seq": i}.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alarm/threads.h"
#include "driver/driver.h"

namespace lidward::driver {

namespace {

Result<Json> emit_burst(Context& ctx, const Json& v) {
  if (!ctx.app) return fail("emit_burst: the application is not running yet");
  if (!v.is_object()) return fail("emit_burst: expected {\"threads\": T, \"count\": N}");
  const Json threads = v.value("threads", Json());
  const Json count = v.value("count", Json());
  if (!threads.is_number_unsigned() || threads.get<uint64_t>() < 1 || threads.get<uint64_t>() > 64 ||
      !count.is_number_unsigned() || count.get<uint64_t>() > 100000) {
    return fail("emit_burst: threads must be 1 to 64 and count 0 to 100000");
  }
  const std::string event = v.value("event", std::string("load-burst"));
  const auto t_count = static_cast<unsigned>(threads.get<uint64_t>());
  const auto n = count.get<uint64_t>();
  std::atomic<unsigned> ready{0};
  std::atomic<uint64_t> refused{0};
  std::vector<std::thread> workers;
  workers.reserve(t_count);
  for (unsigned t = 0; t < t_count; ++t) {
    workers.emplace_back([&, t] {
      // Start together, so the threads really interleave.
      ready.fetch_add(1);
      while (ready.load() < t_count) std::this_thread::yield();
      absorbing_exceptions("emit_burst thread", [&] {
        for (uint64_t i = 0; i < n; ++i) {
          if (!ctx.app->emit(event, Json{{"thread", t}, {"seq", i}})) refused.fetch_add(1);
        }
      });
    });
  }
  for (auto& w : workers) w.join();
  return Json{{"refused", refused.load()}};
}

}  // namespace

static Registrar reg([](Registry& r) { r.verb("emit_burst", emit_burst); });

}  // namespace lidward::driver
