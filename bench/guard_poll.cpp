// Cost of one monitor poll on the X11 input adapter (one pointer query and one keymap query for
// all 62 watched keys) against the baseline of asking the server once per key. Uses $DISPLAY, or
// starts a private Xvfb when it is unset.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "guard/monitor.h"
#include "platform/linux/input_x11.h"

extern char** environ;

namespace {

pid_t g_xvfb = -1;

std::string private_display() {
  for (int n = 7300; n < 7400; ++n) {
    const std::string num = std::to_string(n);
    if (std::filesystem::exists("/tmp/.X11-unix/X" + num) ||
        std::filesystem::exists("/tmp/.X" + num + "-lock")) {
      continue;
    }
    std::string disp = ":" + num;
    std::string a0 = "Xvfb", a2 = "-noreset", a3 = "-nolisten", a4 = "tcp";
    char* argv[] = {a0.data(), disp.data(), a2.data(), a3.data(), a4.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {};
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the race for this number
      if (Display* d = XOpenDisplay(disp.c_str())) {
        XCloseDisplay(d);
        g_xvfb = pid;
        return disp;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return {};
}

std::string display() {
  static const std::string d = [] {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? std::string(env) : private_display();
  }();
  return d;
}

void BM_PollOneKeymapQuery(benchmark::State& state) {
  lidward::X11Input in(display());
  if (!in.check_usable().ok()) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    lidward::Point p;
    benchmark::DoNotOptimize(in.cursor_pos(p));
    benchmark::DoNotOptimize(in.keys_down(lidward::guard::kWatchedKeys));
  }
  const double polls = static_cast<double>(state.iterations());
  state.counters["pointer_q/poll"] = static_cast<double>(in.pointer_queries()) / polls;
  state.counters["keymap_q/poll"] = static_cast<double>(in.keymap_queries()) / polls;
}
BENCHMARK(BM_PollOneKeymapQuery)->UseRealTime();

// Baseline: what a per-key API (one server round trip per watched key) would cost.
void BM_PollOneQueryPerKey(benchmark::State& state) {
  lidward::X11Input in(display());
  if (!in.check_usable().ok()) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    lidward::Point p;
    benchmark::DoNotOptimize(in.cursor_pos(p));
    for (uint8_t code : lidward::guard::kWatchedKeys) {
      const uint8_t one[] = {code};
      benchmark::DoNotOptimize(in.keys_down(one));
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
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
  }
  return 0;
}
