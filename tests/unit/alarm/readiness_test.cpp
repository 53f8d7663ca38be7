// The readiness check on fakes: each item's state, and nothing taken, sent or locked.
#include <gtest/gtest.h>

#include <map>

#include "alarm/readiness.h"
#include "alarm_test_support.h"
#include "support/paths.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workstation.h"
#include "platform/fake/inert_ports.h"

namespace lidward {
namespace {

using testing::exited;
using testing::ScriptedRunner;
namespace fs = std::filesystem;

struct ReadinessTest : ::testing::Test {
  test::TempHome home;
  ScriptedRunner runner;
  FakeInput input;
  std::vector<Json> effects;
  FakeWorkstation station{[this](const Json& e) { effects.push_back(e); }};
  InertPorts inert;
  const Platform platform =
      inert.complete({.input = &input, .workstation = &station, .processes = &runner});

  void SetUp() override {
    forget_camera_probe();
    runner.answer = [](const ScriptedRunner::Call&) {
      RunResult r = exited(0);
      r.out = "4.6.0\n";
      return r;
    };
  }
  void TearDown() override { forget_camera_probe(); }

  // Everything in place: a photo folder, OpenCV, complete e-mail settings, a locker.
  GuardConfig ready() {
    test::write_bytes(home.app_dir() / "send_email.py", "#\n");
    test::write_bytes(home.app_dir() / "smtp_config.json",
                      R"({"smtp_user": "me@example.com", "smtp_pass": "code"})");
    GuardConfig c = GuardConfig::defaults();
    c.photoSavePath = from_path(home.root() / "photos");
    c.photoSendEmail = true;
    c.emailAddress = "owner@example.com";
    return c;
  }
  static std::map<std::string, Json> by_id(const Json& r) {
    std::map<std::string, Json> out;
    for (const auto& i : r.at("items")) out[i.at("id")] = i;
    return out;
  }
};

TEST_F(ReadinessTest, AllReadyInTheOrderThePageShows) {
  const Json r = check_readiness(ready(), platform);
  EXPECT_EQ(r.at("ok"), true) << r.dump();
  std::vector<std::string> ids;
  for (const auto& i : r.at("items")) {
    ids.push_back(i.at("id"));
    EXPECT_EQ(i.at("state"), "ok") << i.dump();
    EXPECT_FALSE(i.at("text").get<std::string>().empty());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"photo_folder", "camera", "email", "lock", "input"}));
  EXPECT_NE(by_id(r).at("camera").at("detail").get<std::string>().find("OpenCV 4.6.0"),
            std::string::npos);
  // Only the camera probe ran: no photo, no mail, no lock.
  const auto calls = runner.calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.at(0), "-c");
  EXPECT_LE(*calls[0].limit, std::chrono::milliseconds(2000));
  EXPECT_TRUE(effects.empty());
  // A photo folder still to be made is not made by looking, and no probe file stays behind.
  EXPECT_FALSE(fs::exists(home.root() / "photos"));
  for (const auto& e : fs::directory_iterator(home.root())) {
    EXPECT_FALSE(from_path(e.path().filename()).starts_with(".lidward_probe")) << e.path();
  }
}

TEST_F(ReadinessTest, EachProblemIsItsOwnItem) {
  struct Case {
    const char* name;
    std::function<void(GuardConfig&)> arrange;
    const char* id;
    const char* state;
    const char* text;  // how the text starts
  };
  const Case cases[] = {
      {"input unusable", [&](GuardConfig&) { input.set_unusable("Wayland session"); }, "input",
       "warning", "无法监视键盘和鼠标"},
      {"email incomplete",
       [&](GuardConfig&) {
         fs::remove(home.app_dir() / "send_email.py");
         test::write_bytes(home.app_dir() / "smtp_config.json",
                           R"({"smtp_user": "me@example.com", "smtp_pass": ""})");
       },
       "email", "warning", "邮件设置不完整，请补上：授权码、send_email.py"},
      {"email off", [](GuardConfig& c) { c.photoSendEmail = false; }, "email", "off",
       "未开启邮件通知"},
      {"lock off", [](GuardConfig& c) { c.lockWindows = false; }, "lock", "off", "未开启锁屏"},
      {"no locker", [&](GuardConfig&) { station.set_no_locker("no session locker found"); },
       "lock", "warning", "找不到锁屏方式"},
      {"photo folder not writable",
       [&](GuardConfig& c) {
         test::write_bytes(home.root() / "a-file", "x");
         c.photoSavePath = from_path(home.root() / "a-file" / "photos");
       },
       "photo_folder", "warning", "照片文件夹无法写入"},
      {"no OpenCV",
       [&](GuardConfig&) {
         runner.answer = [](const ScriptedRunner::Call&) {
           RunResult r = exited(2);
           r.out = "No module named 'cv2'";
           return r;
         };
       },
       "camera", "warning", "未安装 OpenCV"},
      {"no camera", [&](GuardConfig&) { runner.answer = [](auto&) { return exited(3); }; },
       "camera", "warning", "未找到摄像头"},
      // Characters, not bytes: five of them are five however long their UTF-8.
      {"short password", [](GuardConfig& c) { c.disarmPassword = "密码12z"; }, "password",
       "warning", "撤防密码少于 6 个字符"},
      {"password of six", [](GuardConfig& c) { c.disarmPassword = "密码1234"; }, "password", "ok",
       "撤防密码长度足够"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_camera_probe();
    input.set_unusable(std::nullopt);
    station.set_no_locker("");
    SetUp();
    GuardConfig config = ready();
    c.arrange(config);
    const Json r = check_readiness(config, platform);
    const auto items = by_id(r);
    for (const auto& [id, i] : items) {
      if (id == c.id) {
        EXPECT_EQ(i.at("state"), c.state) << i.dump();
        EXPECT_TRUE(i.at("text").get<std::string>().starts_with(c.text)) << i.dump();
      } else {
        EXPECT_EQ(i.at("state"), "ok") << i.dump();
      }
    }
    EXPECT_EQ(r.at("ok"), std::string(c.state) != "warning");
  }
}

TEST_F(ReadinessTest, TheCameraAnswerIsKeptForAMinute) {
  const GuardConfig c = ready();
  (void)check_readiness(c, platform);
  (void)check_readiness(c, platform);
  EXPECT_EQ(runner.calls_copy().size(), 1u);
  forget_camera_probe();
  (void)check_readiness(c, platform);
  EXPECT_EQ(runner.calls_copy().size(), 2u);
}

// An arming takes the last answer whatever its age: it never waits for Python once the page has
// asked. Without any answer it asks.
TEST_F(ReadinessTest, AnArmingTakesTheLastCameraAnswer) {
  const GuardConfig c = ready();
  (void)check_readiness(c, platform, CameraAnswer::Last);
  EXPECT_EQ(runner.calls_copy().size(), 1u);
  age_camera_probe(std::chrono::hours(5));
  const Json r = check_readiness(c, platform, CameraAnswer::Last);
  EXPECT_EQ(runner.calls_copy().size(), 1u);
  EXPECT_EQ(by_id(r).at("camera").at("state"), "ok") << r.dump();
  (void)check_readiness(c, platform);  // the page's check asks again
  EXPECT_EQ(runner.calls_copy().size(), 2u);
}

}  // namespace
}  // namespace lidward
