// The commands that show the owner whether evidence reaches them: the sender's server, the test
// e-mail, the readiness check and the outbox.
#include <gtest/gtest.h>

#include "alarm/outbox.h"
#include "alarm/readiness.h"
#include "core_fixture.h"
#include "platform/fake/virtual_clock.h"
#include "unit/alarm/alarm_test_support.h"

namespace lidward::coretest {
namespace {

using namespace std::chrono_literals;
using testing::exited;
using testing::ScriptedRunner;

class EvidenceTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    forget_camera_probe();
    platform_.processes = &runner_;
    platform_.clock = &clock_;
    outbox_ = std::make_shared<Outbox>(app_dir() / "outbox", runner_, clock_, 1000ms);
    options_.scripts.outbox = outbox_;
    GuardConfig c = GuardConfig::defaults();
    c.photoSendEmail = true;
    c.emailAddress = "owner@example.com";
    start(c);
  }
  void TearDown() override {
    outbox_->stop();
    EXPECT_TRUE(clock_.advance(10s));
    forget_camera_probe();
    CoreTest::TearDown();
  }
  void place_script() { write_bytes(app_dir() / "send_email.py", "#\n"); }
  Json smtp_file() { return Json::parse(read_bytes(app_dir() / "smtp_config.json")); }

  ScriptedRunner runner_;
  VirtualClock clock_;
  std::shared_ptr<Outbox> outbox_;
};

TEST_F(EvidenceTest, ServerAndPortGoWhereTheScriptReadsThem) {
  auto saved = invoke("save_smtp_config", Json{{"smtpUser", "me@example.org"},
                                               {"smtpPass", "CODE"},
                                               {"smtpHost", " mail.example.org "},
                                               {"smtpPort", 587}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(smtp_file()["smtp_host"], "mail.example.org");
  EXPECT_EQ(smtp_file()["smtp_port"], 587);
  auto got = invoke("get_smtp_config");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["smtpHost"], "mail.example.org");
  EXPECT_EQ(got.value["smtpPort"], 587);
  EXPECT_EQ(got.value["smtp_host"], "mail.example.org");  // the old names stay

  // Left out: kept. An empty server: the default one.
  ASSERT_TRUE(invoke("save_smtp_config", Json{{"smtpUser", ""}, {"smtpPass", ""}}).ok);
  EXPECT_EQ(smtp_file()["smtp_port"], 587);
  EXPECT_EQ(smtp_file()["smtp_host"], "mail.example.org");
  ASSERT_TRUE(
      invoke("save_smtp_config", Json{{"smtpUser", ""}, {"smtpPass", ""}, {"smtpHost", ""}}).ok);
  EXPECT_EQ(smtp_file()["smtp_host"], kDefaultSmtpHost);

  const std::string before = read_bytes(app_dir() / "smtp_config.json");
  for (const Json& port : {Json(0), Json(65536), Json(-1), Json("465"), Json(46.5), Json(true)}) {
    auto r = invoke("save_smtp_config", Json{{"smtpUser", "x@example.org"},
                                             {"smtpPass", "y"},
                                             {"smtpPort", port}});
    EXPECT_FALSE(r.ok) << port;
    EXPECT_EQ(r.error, "SMTP 端口必须是 1 到 65535 之间的整数") << port;
  }
  EXPECT_EQ(read_bytes(app_dir() / "smtp_config.json"), before);
}

TEST_F(EvidenceTest, TestEmailOutcomes) {
  std::string picture;
  runner_.answer = [&](const ScriptedRunner::Call& c) {
    picture = c.args.at(2);
    EXPECT_TRUE(read_bytes(to_path(picture)).starts_with("BM"));
    return exited(1, "SMTP login refused: 535\n");
  };
  // The owner's words with the raw ones beneath, once: no prefix said twice.
  const std::string refused =
      "邮件服务器拒绝登录，请检查发件邮箱和授权码（授权码不是邮箱的登录密码）\n"
      "Email send failed: SMTP login refused: 535";
  auto r = invoke("send_test_email");  // the shipped script, the owner having none
  EXPECT_EQ(r.error, refused);
  place_script();
  r = invoke("send_test_email");
  EXPECT_EQ(r.error, refused);
  EXPECT_FALSE(fs::exists(to_path(picture))) << picture;
  runner_.answer = [&](const ScriptedRunner::Call& c) {
    picture = c.args.at(2);
    EXPECT_EQ(c.args.at(1), "owner@example.com");
    return exited(0);
  };
  r = invoke("send_test_email");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.get<std::string>().starts_with(
      "测试邮件已发送到 owner@example.com（使用数据文件夹中的 send_email.py（"))
      << r.value.dump();
  EXPECT_FALSE(fs::exists(to_path(picture)));
  // The test mail is no alarm: nothing waits in the outbox.
  EXPECT_EQ(outbox_->status()["waiting"], 0);

  GuardConfig c = GuardConfig::defaults();
  c.emailAddress = "";
  start(c);
  EXPECT_EQ(invoke("send_test_email").error, "未设置收件邮箱");
}

TEST_F(EvidenceTest, OutboxCommands) {
  const Json empty{{"waiting", 0}, {"last_error", ""}, {"last_error_text", ""}, {"next_try", ""}};
  EXPECT_EQ(invoke("get_outbox").value, empty);
  place_script();
  write_bytes(root_ / "photo.bmp", "BM");
  ASSERT_TRUE(outbox_
                  ->keep({"owner@example.com", utf8(root_ / "photo.bmp"), "2025-03-07 21:05:09"},
                         "Email send failed: timed out")
                  .ok());
  auto got = invoke("get_outbox");
  EXPECT_EQ(got.value["waiting"], 1);
  EXPECT_EQ(got.value["last_error"], "Email send failed: timed out");
  EXPECT_FALSE(got.value["next_try"].get<std::string>().empty());

  runner_.answer = [](const ScriptedRunner::Call&) { return exited(1, "535 wrong code"); };
  got = invoke("retry_outbox");
  EXPECT_EQ(got.value["waiting"], 1);
  EXPECT_EQ(got.value["last_error"], "Email send failed: 535 wrong code");
  runner_.answer = [](const ScriptedRunner::Call&) { return exited(0); };
  EXPECT_EQ(invoke("retry_outbox").value, empty);

  ASSERT_TRUE(
      outbox_->keep({"owner@example.com", utf8(root_ / "photo.bmp"), "2025-03-07 21:05:09"}, "x")
          .ok());
  // Armed with a password, the waiting evidence stays.
  set_armed("secret");
  EXPECT_EQ(invoke("drop_outbox").error, "布防中不能清空待发邮件，请先撤防");
  EXPECT_EQ(invoke("get_outbox").value["waiting"], 1);
  set_disarmed();
  EXPECT_EQ(invoke("drop_outbox").value, empty);
  EXPECT_EQ(runner_.calls_copy().size(), 2u);
}

TEST_F(EvidenceTest, ReadinessFromTheSettingsInForce) {
  auto r = invoke("get_readiness");
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> ids;
  for (const auto& i : r.value["items"]) ids.push_back(i["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"photo_folder", "camera", "email", "lock", "input",
                                            "lid", "power", "password"}));
  // E-mail is on with a recipient but no sender; the inert input is no input.
  EXPECT_EQ(r.value["ok"], false);
  EXPECT_EQ(r.value["items"][2]["state"], "warning");
  EXPECT_EQ(r.value["items"][4]["state"], "warning");
}

}  // namespace
}  // namespace lidward::coretest
