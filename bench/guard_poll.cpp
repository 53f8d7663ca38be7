// Cost of one monitor poll on the X11 input adapter that asks the server (one sample: a pointer
// query, with the keys from what the event listener latched) against the baseline of asking the
// server once per key. A quiet armed poll asks nothing (guard_idle_cpu.py shows that side).
// Uses $DISPLAY, or starts a private Xvfb when it is unset.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/keys.h"
#include "platform/linux/input_x11.h"
#include "harness/xvfb_server.h"

namespace {

std::unique_ptr<lidward::testing::XvfbServer> g_xvfb;

std::string display() {
  static const std::string d = [] {
    const char* env = std::getenv("DISPLAY");
    if (env && *env) return std::string(env);
    g_xvfb = std::make_unique<lidward::testing::XvfbServer>("1280x1024x24");
    return g_xvfb->ok() ? g_xvfb->display() : std::string();
  }();
  return d;
}

void BM_PollOneSample(benchmark::State& state) {
  lidward::X11Input in(display(), lidward::X11Input::PointerQueries::EveryPoll);
  if (!in.check_usable().ok()) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(in.sample(lidward::vk::kWatched));
  const double polls = static_cast<double>(state.iterations());
  state.counters["pointer_q/poll"] = static_cast<double>(in.pointer_queries()) / polls;
  state.counters["keymap_q/poll"] = static_cast<double>(in.keymap_queries()) / polls;
}
BENCHMARK(BM_PollOneSample)->UseRealTime();

// Baseline: what a per-key API (one server round trip per watched key) would cost.
void BM_PollOneQueryPerKey(benchmark::State& state) {
  lidward::X11Input in(display(), lidward::X11Input::PointerQueries::EveryPoll);
  if (!in.check_usable().ok()) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    for (uint8_t code : lidward::vk::kWatched) {
      const uint8_t one[] = {code};
      benchmark::DoNotOptimize(in.sample(one));
    }
  }
  const double polls = static_cast<double>(state.iterations());
  state.counters["pointer_q/poll"] = static_cast<double>(in.pointer_queries()) / polls;
  state.counters["keymap_q/poll"] = static_cast<double>(in.keymap_queries()) / polls;
}
BENCHMARK(BM_PollOneQueryPerKey)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_xvfb.reset();
  return 0;
}
