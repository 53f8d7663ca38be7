// The photo data URL of a full-screen BMP (6,220,854 bytes). bench/data_url.py runs this and
// Python's base64 on the same bytes and prints the ratio; the goal is at least 3x as fast. Also
// the alarm event's script text around that data URL (bench/compare).
// LIDWARD_BENCH_FILE names the file to encode; without it, random bytes of that size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/base64.h"
#include "support/files.h"
#include "support/json_text.h"
#include "support/paths.h"

namespace {

const std::string& photo_bytes() {
  static const std::string bytes = [] {
    if (const char* path = std::getenv("LIDWARD_BENCH_FILE"); path && *path) {
      auto data = lidward::read_file(lidward::to_path(path));
      if (data.ok()) return *data;
    }
    std::string b(6'220'854, '\0');
    std::mt19937 rng(11);
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

void BM_PhotoDataUrl(benchmark::State& state) {
  const std::string& bytes = photo_bytes();
  for (auto _ : state) {
    std::string url = lidward::photo_data_url("intruder_20250307_210509.bmp", bytes);
    benchmark::DoNotOptimize(url.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PhotoDataUrl)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// With the read of the file, as the alarm does it.
void BM_PhotoDataUrlFromFile(benchmark::State& state) {
  const char* path = std::getenv("LIDWARD_BENCH_FILE");
  if (!path || !*path) {
    state.SkipWithError("LIDWARD_BENCH_FILE not set");
    return;
  }
  for (auto _ : state) {
    auto bytes = lidward::read_file(lidward::to_path(path));
    std::string url = lidward::photo_data_url(path, *bytes);
    benchmark::DoNotOptimize(url.data());
  }
}
BENCHMARK(BM_PhotoDataUrlFromFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The alarm event's script text as the GTK shell builds it, against the JSON library's own
// writer: the same text, byte for byte.
lidward::Json alarm_payload() {
  lidward::Json payload = lidward::Json::object();
  payload["photo_path"] = "/home/user/Pictures/intruder_20250307_210509.bmp";
  payload["photo"] = lidward::photo_data_url("intruder_20250307_210509.bmp", photo_bytes());
  return payload;
}

void BM_EventScript(benchmark::State& state) {
  const lidward::Json payload = alarm_payload();
  for (auto _ : state) {
    std::string script = "deliver(";
    lidward::append_json_text(script, payload);
    script += ");";
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_EventScript)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_EventScriptLibraryDump(benchmark::State& state) {
  const lidward::Json payload = alarm_payload();
  for (auto _ : state) {
    std::string script =
        "deliver(" + payload.dump(-1, ' ', false, lidward::Json::error_handler_t::replace) + ");";
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_EventScriptLibraryDump)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
