// open_file through the real Linux opener, with a stand-in xdg-open that records its arguments.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/stat.h>

#include "platform/linux/opener_xdg.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

class XdgOpenerTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CoreTest::TearDown();
  }
  // An xdg-open that writes its argument count and arguments, one a line, then exits with code.
  void fake_xdg_open(int code) {
    const fs::path script = bin_ / "xdg-open";
    spit(script,
         "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
             (root_ / "args.txt").string() + "'\nexit " + std::to_string(code) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  void use_real_opener() {
    platform_.opener = &xdg_;
    start(GuardConfig::defaults());
  }

  fs::path bin_;
  std::string old_path_;
  XdgOpener xdg_;
};

TEST_F(XdgOpenerTest, TheTargetArrivesAsOneArgument) {
  fake_xdg_open(0);
  use_real_opener();
  const std::string target = "https://example.com/a b?c=1&d=$(touch x);e `id` | f";
  auto out = invoke("open_file", Json{{"path", target}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(slurp(root_ / "args.txt"), "1\n" + target + "\n");
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(XdgOpenerTest, ATargetLookingLikeAnOptionStaysAPath) {
  fake_xdg_open(0);
  use_real_opener();
  auto out = invoke("open_file", Json{{"path", "--manual"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(slurp(root_ / "args.txt"), "1\n./--manual\n");
}

TEST_F(XdgOpenerTest, AFailingOpenerReportsAText) {
  fake_xdg_open(4);
  use_real_opener();
  auto out = invoke("open_file", Json{{"path", "/no/such/file.pdf"}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("exit code 4"), std::string::npos) << out.error;
}

TEST_F(XdgOpenerTest, AMissingOpenerReportsTheSystemsText) {
  ::setenv("PATH", bin_.c_str(), 1);  // nothing in it
  use_real_opener();
  auto out = invoke("open_file", Json{{"path", "https://example.com"}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("No such file or directory"), std::string::npos) << out.error;
}

}  // namespace
}  // namespace lidward::coretest
#endif
