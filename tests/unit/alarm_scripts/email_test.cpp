#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "alarm/email.h"
#include "alarm/scripts.h"
#include "unit/alarm/alarm_test_support.h"
#include "platform/linux/process_runner_posix.h"

namespace lidward {
namespace {

using test::TempHome;
using testing::exited;
using testing::not_started;
using testing::ScriptedRunner;

const std::chrono::milliseconds kLimit = ScriptLimits{}.email;
const EmailJob kJob{"owner@example.com", "/photos/intruder_20250307_210509.jpg",
                    "2025-03-07 21:05:09"};

struct EmailFixture : ::testing::Test {
  TempHome home;
  ScriptedRunner runner;
  std::string script() const { return (home.app_dir() / "send_email.py").string(); }
  void place_script() { test::write_bytes(script(), "# stand-in\n"); }
};

// Without a script of the owner's the one the program ships runs (beside this build, as beside
// an installed program); without either nothing starts.
TEST_F(EmailFixture, TheShippedScriptRunsWhenTheOwnerHasNone) {
  ASSERT_TRUE(send_alarm_email(kJob, runner, kLimit));
  const auto calls = runner.calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].args.at(0).ends_with("/share/lidward/send_email.py")) << calls[0].args.at(0);
  const Result<EmailScript> shipped = find_email_script();
  ASSERT_TRUE(shipped);
  EXPECT_TRUE(shipped->shipped);
  EXPECT_EQ(email_script_described(*shipped), "程序自带的 send_email.py（" + shipped->path + "）");
  place_script();
  EXPECT_FALSE(find_email_script()->shipped);
  std::filesystem::remove(script());
  EXPECT_EQ(find_email_script({}).error(), "send_email.py not found");
  EXPECT_EQ(find_email_script({(home.root() / "nowhere.py").string()}).error(),
            "send_email.py not found");
}

struct Outcome {
  const char* name;
  RunResult result;
  const char* line;
};

TEST_F(EmailFixture, OutcomesAndTheirLogLines) {
  place_script();
  const Outcome cases[] = {
      {"ok", exited(0, "ignored warning"), "Email sent successfully"},
      {"smtp error", exited(1, "\n  535 Error: authentication failed \n"),
       "Email failed: Email send failed: 535 Error: authentication failed"},
      {"silent failure", exited(3), "Email failed: Email send failed: "},
      {"not started", not_started("No such file or directory"),
       "Email failed: Failed to run python: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.app_dir() / "debug.log");
    runner.answer = [&](const ScriptedRunner::Call&) { return c.result; };
    EXPECT_EQ(send_alarm_email(kJob, runner, kLimit).ok(), c.result.exit_code == 0) << c.name;
    EXPECT_EQ(home.log_lines(),
              (std::vector<std::string>{"Sending email to owner@example.com...", c.line}))
        << c.name;
  }
  const auto call = runner.calls_copy().at(0);
  EXPECT_EQ(call.program, find_python().program);
  EXPECT_EQ(call.args, (std::vector<std::string>{script(), kJob.recipient, kJob.photo_path,
                                                 kJob.alarm_time}));
  EXPECT_EQ(call.limit, std::chrono::milliseconds(120'000));
}

TEST_F(EmailFixture, ArgumentsArriveWholeThroughTheRealInterpreter) {
  test::write_bytes(script(),
                  "import json, os, sys\n"
                  "out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'argv.json')\n"
                  "json.dump(sys.argv[1:], open(out, 'w', encoding='utf-8'))\n");
  PosixProcessRunner real;
  const EmailJob job{" owner@example.com", "/照片 目录/it's \"odd\" $HOME;ls.jpg",
                     "2025-03-07 21:05:09"};
  EXPECT_TRUE(send_alarm_email(job, real, kLimit).ok());
  EXPECT_EQ(home.log_lines().back(), "Email sent successfully") << home.log();
  const auto argv = nlohmann::json::parse(test::read_bytes(home.app_dir() / "argv.json"));
  EXPECT_EQ(argv, nlohmann::json({job.recipient, job.photo_path, job.alarm_time}));
}

TEST_F(EmailFixture, RealFailureCarriesTheScriptsStandardError) {
  test::write_bytes(script(), "import sys\nsys.stderr.write('SMTP 550 mailbox unavailable\\n')\n"
                            "sys.exit(1)\n");
  PosixProcessRunner real;
  EXPECT_FALSE(send_alarm_email(kJob, real, kLimit).ok());
  EXPECT_EQ(home.log_lines().back(), "Email failed: Email send failed: SMTP 550 mailbox unavailable");
}

}  // namespace
}  // namespace lidward
