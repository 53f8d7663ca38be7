// The strict-mode prefix test, the full window and the bound on guessing, on the password window
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/password_window.h"
#include "guard/trace.h"

namespace lidward::guard {
namespace {

using std::chrono::milliseconds;
using Verdict = PasswordWindow::Verdict;

struct PrefixCase {
  const char* password;
  std::vector<std::string> polls;  // characters typed per poll
  int wrong_at;                    // the poll whose prefix test failed, ending the window; -1: none
  const char* buffer;              // what the buffer holds afterwards
};

const Tracer kQuiet([](std::string_view) {});

TEST(PasswordWindow, PrefixTest) {
  const PrefixCase cases[] = {
      {"1234", {"1", "1"}, -1, "11"},        // the first character twice may start again
      {"1234", {"1", "2", "5"}, 2, ""},      // neither the third nor the first
      {"1234", {"1", "2", "1"}, -1, "121"},  // the first again: a new attempt
      {"1234", {"9", "1"}, 0, ""},           // "9" alone already failed
      {"abab", {"a", "b", "a"}, -1, "aba"},  // the tail "aba" begins the password
      {"密1", {"1"}, 0, ""},                 // a non-ASCII first character never matches
      {"1密", {"1"}, -1, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    PasswordWindow w(c.password, DisarmMode::Strict, 3, kQuiet);
    for (size_t i = 0; i < c.polls.size(); ++i) {
      const Verdict v = w.step({c.polls[i], false, true, milliseconds(0)});
      EXPECT_EQ(v, static_cast<int>(i) == c.wrong_at ? Verdict::Alarm : Verdict::None) << i;
      if (v == Verdict::Alarm) {
        EXPECT_EQ(w.alarm_line(), "严守模式，输入错误，触发警报！");
        break;
      }
    }
    EXPECT_EQ(w.buffer(), c.buffer);
    EXPECT_EQ(w.window_open(), c.wrong_at < 0);
    EXPECT_EQ(w.wrong_entries(), c.wrong_at < 0 ? 0 : 1);
  }
}

TEST(PasswordWindow, TimeoutCountsWholeElapsedSeconds) {
  PasswordWindow w("1234", DisarmMode::Strict, 2, kQuiet);
  EXPECT_EQ(w.step({"1", false, true, milliseconds(1000)}), Verdict::None);
  EXPECT_EQ(w.step({"", false, false, milliseconds(2999)}), Verdict::None);
  EXPECT_EQ(w.step({"", false, false, milliseconds(3000)}), Verdict::Alarm);
  EXPECT_EQ(w.alarm_line(), "严守模式，密码窗口超时，触发警报！");
}

// A window takes the password after three stray characters at most: the next one ends it as if
// it had run out.
TEST(PasswordWindow, AWindowHoldsThePasswordAndThreeStrayCharacters) {
  for (const bool fourth_stray : {false, true}) {
    PasswordWindow w("1234", DisarmMode::Lenient, 3, kQuiet);
    const std::string typed = fourth_stray ? "98761234" : "9871234";
    Verdict v = Verdict::None;
    for (char ch : typed) {
      v = w.step({std::string(1, ch), false, true, milliseconds(0)});
      if (v != Verdict::None || !w.window_open()) break;
    }
    EXPECT_EQ(v, fourth_stray ? Verdict::None : Verdict::SilentDisarm);
    EXPECT_EQ(w.wrong_entries(), fourth_stray ? 1 : 0);
    EXPECT_EQ(w.reset_used(), fourth_stray);  // lenient mode forgave it as its one timeout
  }
}

}  // namespace
}  // namespace lidward::guard
