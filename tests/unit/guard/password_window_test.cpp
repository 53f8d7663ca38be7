// The strict-mode prefix test and the buffer bound, on the password window alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/password_window.h"
#include "guard/trace.h"

namespace lidward::guard {
namespace {

struct PrefixCase {
  const char* password;
  std::vector<std::string> polls;  // characters typed per poll
  bool wrong;                      // the prefix test failed at some poll
  const char* buffer;              // what the buffer holds afterwards
};

const Tracer kQuiet([](std::string_view) {});

TEST(PasswordWindow, PrefixTestAndBufferBound) {
  const PrefixCase cases[] = {
      {"1234", {"1", "1"}, false, "11"},        // the first character twice may start again
      {"1234", {"1", "2", "5"}, true, "125"},   // neither the third nor the first
      {"1234", {"1", "2", "1"}, false, "121"},  // the first again: a new attempt
      {"1234", {"9", "1"}, true, "91"},         // "9" alone already failed
      {"abab", {"a", "b", "a"}, false, "aba"},  // the tail "aba" begins the password
      {"abc", {"w", "x", "y", "z", "a", "b"}, true, "xyzab"},  // bound 3 + 2: "w" dropped
      {"密1", {"1"}, true, "1"},  // a non-ASCII first character never matches
      {"1密", {"1"}, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    PasswordWindow w(c.password, DisarmMode::Strict, 3, kQuiet);
    for (const auto& typed : c.polls) {
      // alarm_raised keeps the verdict out of it, so only the wrong-entry flag is left to see.
      EXPECT_EQ(w.step({typed, false, true, true, std::chrono::nanoseconds{0}}),
                PasswordWindow::Verdict::None);
    }
    EXPECT_EQ(w.wrong_entry(), c.wrong);
    EXPECT_EQ(w.buffer(), c.buffer);
  }
}

TEST(PasswordWindow, TimeoutCountsWholeElapsedSeconds) {
  using std::chrono::milliseconds;
  PasswordWindow w("1234", DisarmMode::Strict, 2, kQuiet);
  EXPECT_EQ(w.step({"1", false, true, false, milliseconds(1000)}), PasswordWindow::Verdict::None);
  EXPECT_EQ(w.step({"", false, false, false, milliseconds(2999)}), PasswordWindow::Verdict::None);
  EXPECT_EQ(w.step({"", false, false, false, milliseconds(3000)}), PasswordWindow::Verdict::Alarm);
}

}  // namespace
}  // namespace lidward::guard
