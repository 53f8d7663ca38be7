// The virtual clock the guard's scenario tests stand on: it must step exactly from one wake-up
// to the next and never leave a busy thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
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

// A wake from outside (input, a disarm) ends a wait at the instant the step reaches, whenever
// in the step it came: before, or while the thread waited, or while it was busy; a wait that
// runs out first is no wake; a plain sleep leaves the wake to the next wait.
TEST(VirtualClock, AWakeEndsAWaitAtTheStepsInstant) {
  VirtualClock clock;
  std::vector<std::pair<std::chrono::nanoseconds, bool>> seen;
  auto ticket = clock.enroll();
  const std::function<void()> wake = ticket->waker();
  std::atomic<int> stage{0};
  std::thread t([&, tk = std::move(ticket)] {
    seen.emplace_back(clock.now(), tk->wait_for(1s));  // woken before its wait: at 50
    seen.emplace_back(clock.now(), tk->wait_for(30ms));  // runs out at 80
    seen.emplace_back(clock.now(), tk->wait_for(1s));  // woken while waiting: at 150
    wake();  // while busy: ends the next wait at the next step's instant
    tk->sleep_for(10ms);  // a sleep is no wait: 160
    seen.emplace_back(clock.now(), tk->wait_for(1s));  // at 200
    stage = 1;
  });
  wake();
  ASSERT_TRUE(clock.advance(50ms));
  ASSERT_TRUE(clock.advance(50ms));
  wake();
  ASSERT_TRUE(clock.advance(50ms));
  ASSERT_TRUE(clock.advance(50ms));
  t.join();
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<std::chrono::nanoseconds, bool>>{
                      {50ms, true}, {80ms, false}, {150ms, true}, {200ms, true}}));
  wake();  // the ticket has gone: nothing happens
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
