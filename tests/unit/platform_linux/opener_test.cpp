// The Linux opener with stand-in programs: the target arrives as one argument, the call returns
// as soon as the opener runs (whatever it then waits for), and a program that cannot start fails
// it with the system's text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "harness/temp_home.h"
#include "platform/linux/opener_xdg.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A hang guard for what the stand-ins do after the call has returned, not a speed target.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class XdgOpenerTest : public ::testing::Test {
 protected:
  // A stand-in opener in bin/: writes its argument count and arguments, one a line, to
  // args.txt (renamed into place whole), then runs `then`.
  fs::path stand_in(const std::string& then = "") {
    const fs::path script = bin() / "xdg-open";
    const std::string args = (dir_.path() / "args.txt").string();
    const std::string record =
        R"({ echo "$#"; for a in "$@"; do printf '%s\n' "$a"; done; } > ')" + args + ".new'";
    test::write_bytes(script, "#!/bin/sh\n" + record + " && mv '" + args + ".new' '" + args +
                                  "'\n" + then + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }
  // What the stand-in was given, once it has written it.
  std::string received() {
    const fs::path args = dir_.path() / "args.txt";
    if (!eventually([&] { return fs::exists(args); })) return "(the stand-in never ran)";
    std::string text = test::read_bytes(args);
    fs::remove(args);
    return text;
  }
  fs::path bin() const { return dir_.path() / "bin"; }

  test::TempDir dir_;
};

TEST_F(XdgOpenerTest, TheTargetArrivesAsOneArgument) {
  XdgOpener opener(stand_in().string());
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/a b?c=1&d=$(touch x);e `id` | f", ""},
      {"/home/用户/照片 目录/入侵者.jpg", ""},
      {"--manual", "./--manual"},  // never one of the opener's own options
      {"-", "./-"},
  };
  for (const auto& [target, as_path] : cases) {
    const Result<void> r = opener.open(target);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(received(), "1\n" + (as_path.empty() ? target : as_path) + "\n") << target;
  }
  EXPECT_FALSE(fs::exists("x")) << "a shell ran the target";
}

TEST_F(XdgOpenerTest, ABareNameIsSearchedOnPath) {
  stand_in();
  test::ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
  XdgOpener opener;
  ASSERT_TRUE(opener.open("https://example.com").ok());
  EXPECT_EQ(received(), "1\nhttps://example.com\n");
}

TEST_F(XdgOpenerTest, TheCallReturnsWhileTheOpenerStillRuns) {
  // Like xdg-open without a desktop it knows, the stand-in waits for its viewer: here a FIFO
  // that this test holds open. Had the call waited for it, the stand-in would have given up
  // after a minute and marked `done` before the call returned.
  const fs::path fifo = dir_.path() / "viewer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int viewer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(viewer, 0);
  const fs::path pid_file = dir_.path() / "pid";
  const fs::path done = dir_.path() / "done";
  XdgOpener opener(stand_in("echo $$ > '" + pid_file.string() + ".new' && mv '" +
                            pid_file.string() + ".new' '" + pid_file.string() + "'\n" +
                            "timeout 60 head -c 1 '" + fifo.string() + "' > /dev/null\n" +
                            "touch '" + done.string() + "'\nexit 4")
                       .string());

  const Result<void> r = opener.open("/home/user/report.pdf");
  EXPECT_FALSE(fs::exists(done)) << "the call waited for the opener";
  EXPECT_TRUE(r.ok()) << r.error();  // how the opener ends (here exit code 4) is not waited for
  EXPECT_EQ(received(), "1\n/home/user/report.pdf\n");

  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the stand-in is still waiting for its viewer";
  // Closed only afterwards: a FIFO that nobody holds open drops what was written to it.
  ASSERT_EQ(::write(viewer, "q", 1), 1);
  EXPECT_TRUE(eventually([&] { return fs::exists(done); }));
  ::close(viewer);
  // Reaped in the background: no zombie stays behind (a zombie still answers signal 0).
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "left a zombie";
}

TEST_F(XdgOpenerTest, AProgramThatCannotStartFailsWithTheSystemsText) {
  const fs::path plain = dir_.path() / "not-executable";
  test::write_bytes(plain, "#!/bin/sh\nexit 0\n");
  ::chmod(plain.c_str(), 0644);
  const std::pair<std::string, std::string> cases[] = {
      {(dir_.path() / "missing" / "xdg-open").string(), "No such file or directory"},
      {"lidward-no-such-opener", "No such file or directory"},
      {plain.string(), "Permission denied"},
  };
  for (const auto& [program, text] : cases) {
    const Result<void> r = XdgOpener(program).open("https://example.com");
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error(), program + ": " + text);
  }
}

TEST_F(XdgOpenerTest, AnEmptyTargetIsRefusedWithoutStartingAnything) {
  const Result<void> r = XdgOpener(stand_in().string()).open("");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("nothing to open"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace lidward
