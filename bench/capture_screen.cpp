// capture_screen (grab + BMP encoding) at 1920x1080 against the bare MIT-SHM grab of the same
// screen, in one run, on a private Xvfb. Prints the ratio; the goal is at most 2x.
// Each benchmark runs in short repetitions, shuffled among the others, and the ratio is taken
// between medians: on a shared host the machine's speed drifts over a run, and this way the
// drift falls on both sides alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alarm/bmp.h"
#include "alarm/photo.h"
#include "platform/linux/screen_x11.h"
#include "harness/xvfb_server.h"

namespace {

constexpr double kMinTime = 0.25;
constexpr int kRepetitions = 12;

std::unique_ptr<lidward::X11ScreenCapture> g_capture;

void BM_BareShmGrab(benchmark::State& state) {
  if (!g_capture->grab_shm_only()) {
    state.SkipWithError("MIT-SHM unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(g_capture->grab_shm_only());
}
BENCHMARK(BM_BareShmGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions);

// The grab through the port, without the encoding: shows what finding the primary display costs.
void BM_CapturePrimaryOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto r = g_capture->capture_primary([](lidward::Frame& f) -> lidward::Result<void> {
      if (!f.wait_rows(f.height())) return lidward::fail("broke off");  // the whole grab
      benchmark::DoNotOptimize(f.row(0));
      return lidward::success();
    });
    if (!r.ok()) {
      state.SkipWithError("capture failed");
      return;
    }
  }
}
BENCHMARK(BM_CapturePrimaryOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions);

void BM_CaptureScreen(benchmark::State& state) {
  for (auto _ : state) {
    auto bmp = lidward::capture_screen(*g_capture);
    if (!bmp.ok() || bmp->size() != 6'220'854) {
      state.SkipWithError("capture failed");
      return;
    }
    benchmark::DoNotOptimize(bmp->data());
  }
}
BENCHMARK(BM_CaptureScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions);

// The encoding alone, from a private copy of one whole grab.
void BM_EncodeOnly(benchmark::State& state) {
  struct Copy {
    uint32_t width, height;
    size_t stride;
    std::vector<uint8_t> bgra;
  };
  auto copy = g_capture->capture_primary([](lidward::Frame& f) -> lidward::Result<Copy> {
    if (!f.wait_rows(f.height()) || f.height() == 0) return lidward::fail("broke off");
    const uint8_t* top = f.row(0);
    return Copy{f.width(), f.height(), f.stride(), {top, top + f.stride() * f.height()}};
  });
  if (!copy.ok()) {
    state.SkipWithError("capture failed");
    return;
  }
  for (auto _ : state) {
    lidward::Frame frame(copy->width, copy->height, copy->stride, copy->bgra.data());
    auto bmp = lidward::encode_bmp(frame);
    benchmark::DoNotOptimize(bmp->data());
  }
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinTime)->Repetitions(kRepetitions);

// Benchmark 1.8 replaced a run's error flag with its skip state (Debian 12 has 1.7, 13 has 1.9).
template <class R>
bool failed_run(const R& r) {
  if constexpr (requires { r.skipped; }) {
    return r.skipped != decltype(r.skipped){};
  } else {
    return r.error_occurred;
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that piped output stays readable.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !failed_run(r)) {
        medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto grab = medians_.find("BM_BareShmGrab");
    auto full = medians_.find("BM_CaptureScreen");
    if (grab == medians_.end() || full == medians_.end()) {
      std::printf("capture_screen / bare SHM grab: not measured\n");
      return;
    }
    std::printf(
        "capture_screen / bare SHM grab at 1920x1080, medians of %d runs: %.3f ms / %.3f ms = "
        "%.2fx (goal <= 2x)\n",
        kRepetitions, full->second, grab->second, full->second / grab->second);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Shuffled repetitions unless the caller says otherwise; one line per benchmark.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  lidward::testing::XvfbServer xvfb("1920x1080x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  // Something other than a flat colour on the screen.
  if (Display* d = XOpenDisplay(xvfb.display().c_str())) {
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
      XSetForeground(d, gc, rng() & 0xFFFFFF);
      XFillRectangle(d, root, gc, static_cast<int>(rng() % 1920), static_cast<int>(rng() % 1080),
                     40, 30);
    }
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
  }
  g_capture = std::make_unique<lidward::X11ScreenCapture>(xvfb.display());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_capture.reset();
  benchmark::Shutdown();
  return 0;
}
