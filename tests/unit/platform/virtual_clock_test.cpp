// The virtual clock the guard's scenario tests stand on: it must step exactly from one wake-up
// to the next and never leave a busy thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/fake/virtual_clock.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;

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
