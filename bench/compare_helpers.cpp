// Our side of `make bench-compare` (bench/compare): capture_screen against the bare MIT-SHM grab
// in process on the $DISPLAY the comparison shares with the peers (bench_capture_screen brings
// its own screen); the capture and the photo data URL once as a whole process (--once-*) so
// they can be timed beside other programs; and the sleep-only floor of a 50 ms poll loop.
//   bench_compare_helpers [benchmark flags]        in-process figures (uses $DISPLAY)
//   bench_compare_helpers --once-capture OUT.bmp   one capture_screen, written to OUT.bmp
//   bench_compare_helpers --once-dataurl FILE      one photo data URL of FILE, to stdout
//   bench_compare_helpers --sleep-floor SECONDS    sleeps 50 ms at a time, nothing else
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "alarm/photo.h"
#include "platform/linux/screen_x11.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/paths.h"

namespace {

void BM_CaptureScreen(benchmark::State& state) {
  lidward::X11ScreenCapture screen;
  size_t bytes = 0;
  for (auto _ : state) {
    auto bmp = lidward::capture_screen(screen);
    if (!bmp.ok()) {
      state.SkipWithError(bmp.error().c_str());
      return;
    }
    bytes = bmp->size();
    benchmark::DoNotOptimize(bmp->data());
  }
  state.counters["bmp_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureScreen)->UseRealTime()->Unit(benchmark::kMillisecond);

// The alarm's grab of an armed guard: the shared memory was let go after the arming's and is
// taken anew.
void BM_CaptureScreenAfterRelease(benchmark::State& state) {
  lidward::X11ScreenCapture screen;
  for (auto _ : state) {
    state.PauseTiming();
    screen.release();
    state.ResumeTiming();
    auto bmp = lidward::capture_screen(screen);
    if (!bmp.ok()) {
      state.SkipWithError(bmp.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(bmp->data());
  }
}
BENCHMARK(BM_CaptureScreenAfterRelease)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: only the server-to-shared-memory copy, no conversion, no BMP.
void BM_BareShmGrab(benchmark::State& state) {
  lidward::X11ScreenCapture screen;
  for (auto _ : state) {
    if (!screen.grab_shm_only()) {
      state.SkipWithError("no MIT-SHM on this display");
      return;
    }
  }
}
BENCHMARK(BM_BareShmGrab)->UseRealTime()->Unit(benchmark::kMillisecond);

int once_capture(const char* out) {
  lidward::X11ScreenCapture screen;
  auto bmp = lidward::capture_screen(screen);
  if (!bmp.ok()) {
    std::fprintf(stderr, "%s\n", bmp.error().c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary).write(bmp->data(), static_cast<std::streamsize>(bmp->size()));
  return 0;
}

// As show_photo does it: the program's own file reader, then the data URL.
int once_dataurl(const char* in) {
  auto bytes = lidward::read_file(lidward::to_path(in));
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  const std::string url = lidward::photo_data_url(in, *bytes);
  return std::fwrite(url.data(), 1, url.size(), stdout) == url.size() ? 0 : 1;
}

int sleep_floor(const char* seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(seconds));
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once-capture") == 0) return once_capture(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--once-dataurl") == 0) return once_dataurl(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--sleep-floor") == 0) return sleep_floor(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
