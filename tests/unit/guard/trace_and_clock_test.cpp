// The trace writer on standard error, and the virtual clock the scenario tests stand on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "guard/trace.h"
#include "platform/fake/virtual_clock.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;

TEST(Trace, WholeTaggedLinesOnStandardErrorFromManyThreads) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) guard::trace("功能键 F" + std::to_string(t + 1));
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

TEST(VirtualClock, StepsFromWakeUpToWakeUpAndWaitsForBusyThreads) {
  VirtualClock clock;
  std::vector<std::chrono::nanoseconds> seen;
  auto ticket = clock.enroll();
  std::thread t([&, tk = std::move(ticket)] {
    for (int i = 0; i < 3; ++i) {
      tk->sleep_for(40ms);
      std::this_thread::sleep_for(20ms);  // busy on the wall clock between sleeps
      seen.push_back(clock.now());
    }
  });
  ASSERT_TRUE(clock.advance(100ms));
  // Woke at 40 and 80; asleep until 120 now.
  EXPECT_EQ(seen, (std::vector<std::chrono::nanoseconds>{40ms, 80ms}));
  EXPECT_EQ(clock.now(), 100ms);
  EXPECT_EQ(clock.enrolled(), 1u);
  ASSERT_TRUE(clock.advance(20ms));
  t.join();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(clock.enrolled(), 0u);
}

TEST(VirtualClock, AdvanceGivesUpOnAThreadThatNeverSleeps) {
  VirtualClock clock;
  auto ticket = clock.enroll();  // enrolled, never sleeps
  EXPECT_FALSE(clock.advance(10ms, 50ms));
  ticket.reset();
  EXPECT_TRUE(clock.advance(10ms, 50ms));
}

}  // namespace
}  // namespace lidward
