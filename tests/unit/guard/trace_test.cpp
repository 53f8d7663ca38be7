// The trace writer on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "guard/trace.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;

TEST(Trace, WholeTaggedLinesOnStandardErrorFromManyThreads) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const guard::Tracer trace;  // each monitor has its own; standard error is shared
      for (int i = 0; i < 200; ++i) trace("功能键 F" + std::to_string(t + 1));
    });
  }
  for (auto& th : threads) th.join();
  const std::string out = ::testing::internal::GetCapturedStderr();
  std::istringstream in(out);
  std::set<std::string> distinct;
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) distinct.insert(line);
  EXPECT_EQ(n, 800);
  EXPECT_EQ(distinct, (std::set<std::string>{"[Corvix] 功能键 F1", "[Corvix] 功能键 F2",
                                             "[Corvix] 功能键 F3", "[Corvix] 功能键 F4"}));
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace lidward
