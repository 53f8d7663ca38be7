// The shared state's lock and the diagnostic log.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/log.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

TEST(GuardedTest, HolderLeavingByAnExceptionPoisonsEveryLaterLock) {
  SharedAppState state(AppState{GuardConfig::defaults()});
  {
    auto lock = state.lock();
    ASSERT_TRUE(lock.ok());
    lock.value()->config.sensitivity = 9;
  }
  EXPECT_FALSE(state.poisoned());
  EXPECT_THROW(
      {
        auto lock = state.lock();
        ASSERT_TRUE(lock.ok());
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_TRUE(state.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = state.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
}

TEST(GuardedTest, AnExceptionOutsideTheHolderDoesNotPoison) {
  SharedAppState state(AppState{GuardConfig::defaults()});
  try {
    { auto lock = state.lock(); }
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.poisoned());
  EXPECT_TRUE(state.lock().ok());
}

TEST_F(CoreTest, DebugLogLineFormat) {
  debug_log("hello 你好");
  debug_log("");
  const std::string text = log_text();
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[\d\d:\d\d:\d\d\] hello 你好\n\[\d\d:\d\d:\d\d\] \n)")))
      << text;
}

TEST_F(CoreTest, DebugLogWritesALineFeedInAMessageUnchanged) {
  debug_log("one\ntwo");
  EXPECT_TRUE(std::regex_match(log_text(), std::regex(R"(\[\d\d:\d\d:\d\d\] one\ntwo\n)")))
      << log_text();
}

TEST_F(CoreTest, TwoThreadsLoggingAtOnceNeverInterleave) {
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  constexpr int kEach = 200;
  std::thread ta([&] {
    for (int i = 0; i < kEach; ++i) debug_log(a);
  });
  std::thread tb([&] {
    for (int i = 0; i < kEach; ++i) debug_log(b);
  });
  ta.join();
  tb.join();
  int na = 0, nb = 0;
  for (const std::string& m : log_messages()) {
    if (m == a) {
      ++na;
    } else if (m == b) {
      ++nb;
    } else {
      ADD_FAILURE() << "mixed line of " << m.size() << " bytes";
    }
  }
  EXPECT_EQ(na, kEach);
  EXPECT_EQ(nb, kEach);
}

TEST_F(CoreTest, AppDataFolderThatCannotBeCreatedLogsNothingAndCommandsStillWork) {
  write_bytes(root_ / "appdata" / "lidward", "in the way");
  debug_log("lost");
  EXPECT_EQ(read_bytes(root_ / "appdata" / "lidward"), "in the way");
  auto status = invoke("get_armed_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value, false);
  EXPECT_TRUE(invoke("get_config").ok);
  EXPECT_EQ(read_bytes(root_ / "appdata" / "lidward"), "in the way");
}

#ifndef _WIN32
// The log goes only into a regular file of ours: a pipe at its name would hold every thread that
// logs (no reader: the open would wait for ever), a link would carry the lines elsewhere. Either
// is left as it is, and the program goes on without its log.
TEST_F(CoreTest, DebugLogWritesOnlyIntoARegularFileOfOurs) {
  const fs::path log = app_dir() / "debug.log";
  const fs::path elsewhere = root_ / "elsewhere.txt";
  const std::pair<const char*, std::function<void()>> planted[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a link", [&] {
         write_bytes(elsewhere, "theirs\n");
         fs::create_symlink(elsewhere, log);
       }},
      {"a folder", [&] { fs::create_directories(log); }},
  };
  for (const auto& [name, plant] : planted) {
    SCOPED_TRACE(name);
    fs::create_directories(app_dir());
    fs::remove_all(log);
    plant();
    const auto start = std::chrono::steady_clock::now();
    debug_log("not here");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_TRUE(invoke("get_armed_status").ok);
  }
  EXPECT_EQ(read_bytes(elsewhere), "theirs\n");
  fs::remove_all(log);
  debug_log("here");
  EXPECT_EQ(log_messages().front(), "here");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::group_all, fs::perms::none);
}
#endif

}  // namespace
}  // namespace lidward::coretest
