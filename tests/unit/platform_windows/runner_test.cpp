#include <windows.h>

#include <gtest/gtest.h>

#include "child_path.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;
using namespace std::chrono_literals;

namespace {

RunResult run_child(const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(60)) {
  WinProcessRunner runner;
  return runner.run(test_child_path(), args, limit);
}

TEST(ProcessRunner, ExitCodesArriveUnchanged) {
  for (int code : {0, 1, 2, 42, 255}) {
    RunResult r = run_child({"exit", std::to_string(code)});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, code);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(ProcessRunner, StandardErrorBytesAreKept) {
  RunResult r = run_child({"stderr", "ERROR: Cannot open webcam 摄像头"});
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "ERROR: Cannot open webcam 摄像头");
  EXPECT_EQ(r.out, "");
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  RunResult r = run_child({"stdin"}, 20s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.substr(0, 1), "0");
}

TEST(ProcessRunner, BothPipesAreDrainedTogether) {
  // Far beyond a pipe's buffer on each stream: reading one after the other would deadlock.
  const size_t n = 3 * 1024 * 1024;
  RunResult r = run_child({"flood", std::to_string(n)});
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.size(), n);
  EXPECT_EQ(r.err.size(), n);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessRunner, MissingProgramGivesTheSystemText) {
  WinProcessRunner runner;
  RunResult r = runner.run("C:\\no\\such\\folder\\python.exe", {"x.py"}, std::nullopt);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.start_error.empty());
  EXPECT_NE(r.start_error.find("(os error "), std::string::npos) << r.start_error;
  EXPECT_EQ(r.err, "");
}

TEST(ProcessRunner, NamesThatWouldStartSomethingElseAreRefused) {
  WinProcessRunner runner;
  const std::string child = test_child_path();
  for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {}},
           {child + "\" x", {"exit", "0"}},
           {child, {"exit", std::string("0\0 ignored", 10)}},
       }) {
    RunResult r = runner.run(program, args, 60s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.start_error.empty());
  }
}

TEST(ProcessRunner, BareNameIsSearchedFor) {
  // The program's own folder comes first in the search; ".exe" is added.
  WinProcessRunner runner;
  RunResult r = runner.run("lidward_test_child", {"exit", "7"}, 60s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 7);
  RunResult missing = runner.run("lidward-no-such-program-here", {}, 60s);
  EXPECT_FALSE(missing.started);
}

TEST(ProcessRunner, LimitEndsTheChildAndSaysSo) {
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run_child({"no-such-mode"}, 15s);
  // Unknown mode exits at once with 100: a limit must not touch a child that ends in time.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 100);

  r = run_child({"sleep", "30000"}, 300ms);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, "timed out after 0.3 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(ProcessRunner, LimitAlsoEndsGrandchildrenHoldingThePipes) {
  // Whether the child itself still runs at the limit or has long gone, leaving the grandchild.
  for (const char* mode : {"spawn-sleep", "spawn-exit"}) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run_child({mode, "30000"}, 1s);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.timed_out) << mode;
    EXPECT_NE(r.exit_code, 0) << mode;
    EXPECT_EQ(r.err, "timed out after 1 s") << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << mode;
  }
}

}  // namespace
