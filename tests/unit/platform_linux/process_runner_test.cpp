/*
 * Runs real programs (sh, python3, sleep) through PosixProcessRunner and checks the result it
 * hands back: whether the program started, its exit code, its two outputs and whether the limit
 * ended it. The tests with a time limit go further and look at processes the run left behind.
 * There the script writes a pid to a file in a TempDir, the test reads it back after the run, and
 * alive() is polled until that process is gone. The sleeps of 60 seconds are far longer than the
 * limits, so a runner that waits for them shows up as a slow or failed test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/linux/process_runner_posix.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An absolute path, so the tests that use it do not depend on the search along PATH, which has a
// test of its own.
constexpr const char* kPython = "/usr/bin/python3";

// A directory of its own for one test, named with two random numbers so that runs side by side do
// not share files. Removal takes an error code because a throwing destructor would end the whole
// test program.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("lidward-runner-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Python prints its arguments as JSON, so the list can be compared item by item. A shell on the
// way would change "$HOME", "*" and "a;b|c&&d", and a dropped empty string would shorten the list.
// The last "-c" comes after Python's own command and so is plain data.
TEST(PosixProcessRunner, EveryArgumentArrivesAsOne) {
  PosixProcessRunner runner;
  const std::vector<std::string> args = {
      "two words", "it's", "\"quoted\"", "照片 目录/入侵者.jpg", "", "$HOME", "a;b|c&&d", "*", "-c"};
  std::vector<std::string> full = {"-c", "import json,sys; print(json.dumps(sys.argv[1:]))"};
  full.insert(full.end(), args.begin(), args.end());
  const auto r = runner.run(kPython, full, std::nullopt);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json(args));
  EXPECT_FALSE(r.timed_out);
}

TEST(PosixProcessRunner, ExitCodesAndSignals) {
  PosixProcessRunner runner;
  for (int code : {0, 1, 2, 42, 255}) {
    const auto r = runner.run("sh", {"-c", "exit " + std::to_string(code)}, std::nullopt);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, code);
  }
  // $$ is the shell itself, so the direct child dies by the signal and has no exit code of its
  // own. The runner reports it as a shell would: 128 + 15 = 143.
  const auto killed = runner.run("sh", {"-c", "kill -TERM $$"}, std::nullopt);
  EXPECT_EQ(killed.exit_code, 128 + SIGTERM);
}

TEST(PosixProcessRunner, LargeOutputOnBothPipesIsReadWhole) {
  PosixProcessRunner runner;
  // Alternating writes larger than a pipe buffer: a runner that reads one pipe to its end first
  // deadlocks here.
  const auto r = runner.run(kPython,
                            {"-c",
                             "import sys\n"
                             "for i in range(40):\n"
                             "    sys.stdout.write(chr(97 + i % 26) * 100000); sys.stdout.flush()\n"
                             "    sys.stderr.write(chr(65 + i % 26) * 100000); sys.stderr.flush()\n"},
                            std::chrono::seconds(30));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), 4'000'000u);
  ASSERT_EQ(r.err.size(), 4'000'000u);
  // The last of the 40 writes starts at 39 * 100000 = 3900000, and 39 % 26 = 13 gives the letter
  // n. A lost or repeated block would shift it.
  EXPECT_EQ(r.out.substr(3'900'000, 3), "nnn");
  EXPECT_EQ(r.err.substr(0, 3), "AAA");
}

TEST(PosixProcessRunner, StandardInputIsEmpty) {
  PosixProcessRunner runner;
  // read() returns only at end of input. An inherited terminal would keep it waiting until the 10
  // s limit, which is why timed_out is checked too.
  const auto r = runner.run(kPython, {"-c", "import sys; print(repr(sys.stdin.read()))"}, 10s);
  EXPECT_EQ(r.out, "''\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(PosixProcessRunner, NotStartedCarriesThePlatformsText) {
  TempDir dir;
  const fs::path plain = dir.path / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  PosixProcessRunner runner;
  // One case for a failed search along PATH, one for a path that does not exist, and one for a
  // file that exists without an execute bit.
  const std::pair<std::string, std::string> cases[] = {
      {"lidward-no-such-program", "No such file or directory"},
      {(dir.path / "missing" / "python3").string(), "No such file or directory"},
      {plain.string(), "Permission denied"},
  };
  for (const auto& [program, text] : cases) {
    const auto r = runner.run(program, {"x"}, std::nullopt);
    EXPECT_FALSE(r.started) << program;
    EXPECT_EQ(r.start_error, text) << program;
  }
}

TEST(PosixProcessRunner, BareNamesAreSearchedOnPath) {
  PosixProcessRunner runner;
  const auto r = runner.run("python3", {"-c", "print('hi')"}, 10s);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.out, "hi\n");
}

// Gone, or a zombie waiting for a parent that may never reap it (state Z): either way dead.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  // The line starts with the pid, the name in brackets and the state letter. Splitting at blanks
  // works only for names without one, such as (sleep). If the process vanishes after the kill()
  // above, state stays empty and the answer is still true, so callers ask repeatedly.
  stat >> id >> comm >> state;
  return state != "Z";
}

TEST(PosixProcessRunner, HangingChildIsKilledWithItsGroupAtTheLimit) {
  TempDir dir;
  const std::string pid_file = (dir.path / "grandchild").string();
  PosixProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  const auto r = runner.run(
      "sh", {"-c", "echo partial >&2; sleep 60 & echo $! > '" + pid_file + "'; wait"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  // What was written before the limit is kept, and the runner's own line follows it. 300 ms is
  // written as 0.3 s.
  EXPECT_EQ(r.err, "partial\ntimed out after 0.3 s");
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 500 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild)) << "the group was not killed";
}

// A sleeper that left the group (setsid) and one that also lost its parent chain (a double fork):
// both die at the limit with the child, whether the child still hangs or has already gone.
TEST(PosixProcessRunner, TheLimitEndsEveryProcessTheRunStarted) {
  // In both cases a background sleep still holds the pipes, so the run lasts until the limit even
  // when the shell has already exited.
  const std::pair<const char*, const char*> cases[] = {{"hangs", "sleep 60"}, {"exits", "exit 0"}};
  for (const auto& [name, ending] : cases) {
    TempDir dir;
    const std::string setsid_file = (dir.path / "setsid").string();
    const std::string orphan_file = (dir.path / "orphan").string();
    // Writes its pid once it has its own session, then sleeps with the pipes closed: only the
    // limit can end it.
    const fs::path sleeper = dir.path / "sleeper.py";
    // The pid is written under another name and renamed, so the script never sees a half-written
    // file. exec keeps the pid, so the number in the file is that of the sleep.
    std::ofstream(sleeper) << "import os, sys\n"
                              "os.setsid()\n"
                              "with open(sys.argv[1] + '.tmp', 'w') as f: f.write(str(os.getpid()))\n"
                              "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                              "os.execvp('sleep', ['sleep', '60'])\n";
    const std::string start = std::string(kPython) + " '" + sleeper.string() + "' ";
    const std::string quiet = " </dev/null >/dev/null 2>&1 &";
    // The brackets start the second sleeper from a subshell that exits at once, which cuts its
    // parent chain. The loop then waits for both pid files, so both sleepers have left the group
    // before the script goes on. All of this, two Python starts included, has to fit into the 2000
    // ms limit.
    const std::string script =
        start + "'" + setsid_file + "'" + quiet + "\n" +
        "( " + start + "'" + orphan_file + "'" + quiet + " )\n" +
        "while [ ! -e '" + setsid_file + "' ] || [ ! -e '" + orphan_file + "' ]; do sleep 0.01; done\n"
        "sleep 60 & " + ending + "\n";
    PosixProcessRunner runner;
    const auto r = runner.run("sh", {"-c", script}, 2000ms);
    ASSERT_TRUE(r.timed_out) << name << ": " << r.err;
    for (const std::string& file : {setsid_file, orphan_file}) {
      pid_t pid = 0;
      std::ifstream(file) >> pid;
      ASSERT_GT(pid, 0) << name << ": " << file;
      // The kill is done when run() returns; only the parent's reaping may lag.
      for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(alive(pid)) << name << ": " << fs::path(file).filename() << " survived";
    }
  }
}

// A run ends with the program that waits for it: a process killed outright (or ended by a signal
// without a word) during a webcam script that hangs leaves no script behind.
TEST(PosixProcessRunner, TheChildDiesWithTheProcessThatWaitsForIt) {
  TempDir dir;
  const std::string pid_file = (dir.path / "child").string();
  const pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  // The forked copy blocks in run() without a limit until it is killed. Should run() return, _exit
  // keeps the copy from going on with the remaining tests. The script's exec keeps the pid it
  // wrote, so the file names the sleep itself.
  if (waiter == 0) {
    PosixProcessRunner runner;
    (void)runner.run("sh", {"-c", "echo $$ > '" + pid_file + ".tmp'; mv '" + pid_file +
                                      ".tmp' '" + pid_file + "'; exec sleep 60"},
                     std::nullopt);
    ::_exit(0);
  }
  for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  // Checked before the kill, or a child that had died by itself would pass the test.
  EXPECT_TRUE(alive(child));
  ASSERT_EQ(::kill(waiter, SIGKILL), 0);
  int status = 0;
  // Once the waiter is reaped, nothing in it can still clean up, so the child's end below cannot
  // be its doing.
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  for (int i = 0; i < 500 && alive(child); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(child)) << "the script outlived the program";
}

// The variable is set in this process first, so a token merely passed on would show: "inherited"
// has 9 characters, not the 32 expected. If the old and the new entry both reached the child, grep
// would print two lines and the size would be wrong again. Two runs must differ.
TEST(PosixProcessRunner, TheChildCarriesAFreshRunToken) {
  ::setenv("LIDWARD_RUN_TOKEN", "inherited", 1);
  PosixProcessRunner runner;
  const auto a = runner.run("sh", {"-c", "env | grep '^LIDWARD_RUN_TOKEN='"}, 10s);
  const auto b = runner.run("sh", {"-c", "env | grep '^LIDWARD_RUN_TOKEN='"}, 10s);
  ::unsetenv("LIDWARD_RUN_TOKEN");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.out.size(), std::string("LIDWARD_RUN_TOKEN=\n").size() + 32) << a.out;
  EXPECT_NE(a.out, b.out);
}

TEST(PosixProcessRunner, TheLimitCoversTheChildsEndAndThePipesAlike) {
  PosixProcessRunner runner;
  // A run is over only when the child has ended and both pipes are closed, and each case withholds
  // one of the two. In the second the shell itself exits with 0, yet the result must not look like
  // success.
  const std::pair<const char*, std::string> cases[] = {
      // The pipes end early, the child does not.
      {"exec >&- 2>&-; sleep 60", "timed out after 0.3 s"},
      // The child ends at once; what it left behind holds the pipes.
      {"echo started >&2; sleep 60 &", "started\ntimed out after 0.3 s"},
  };
  for (const auto& [script, err] : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = runner.run("sh", {"-c", script}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << script;  // a hang guard
    EXPECT_TRUE(r.timed_out) << script;
    EXPECT_NE(r.exit_code, 0) << script;
    EXPECT_EQ(r.err, err) << script;
  }
}

// The counterpart of the 0.3 s text: 1000 ms gives "1 s", not "1.0 s". sleep prints nothing, so
// the message stands alone without a line break before it.
TEST(PosixProcessRunner, WholeSecondLimitsAreWrittenWithoutFraction) {
  PosixProcessRunner runner;
  const auto r = runner.run("sleep", {"30"}, 1000ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.err, "timed out after 1 s");
}

}  // namespace
}  // namespace lidward
