// The trace writer on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "guard/trace.h"
#include "harness/temp_home.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;

TEST(Trace, WholeTaggedLinesOnStandardErrorFromManyThreads) {
  test::ScopedEnv env;
  env.set("LIDWARD_DEBUG", "1");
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

// What is typed, and when, stays out of the session's logs unless someone asked for the trace;
// a sink of its own (the headless driver's) hears every line.
TEST(Trace, QuietUnlessAskedFor) {
  for (const char* level : {"", "0", "2"}) {
    test::ScopedEnv env;
    env.set("LIDWARD_DEBUG", std::string(level));
    ::testing::internal::CaptureStderr();
    guard::Tracer{}("键入");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << level;
  }
  test::ScopedEnv env;
  env.unset("LIDWARD_DEBUG");
  ::testing::internal::CaptureStderr();
  guard::Tracer{guard::trace_to_stderr()}("键入");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Corvix] 键入\n");
}

}  // namespace
}  // namespace lidward
