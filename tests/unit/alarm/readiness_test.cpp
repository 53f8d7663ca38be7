// The readiness check on fakes: each item's state, and nothing taken, sent or locked.
#include <gtest/gtest.h>

#include <map>

#include "alarm/away_record.h"
#include "alarm/readiness.h"
#include "alarm_test_support.h"
#include "support/paths.h"
#include "support/profile.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_power.h"
#include "platform/fake/fake_screen.h"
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
  FakeScreen screen;
  std::vector<Json> effects;
  FakeWorkstation station{[this](const Json& e) { effects.push_back(e); }};
  FakePowerWatch power;
  InertPorts inert;
  const Platform platform = inert.complete(
      {.input = &input,
       .screen = &screen,
       .workstation = &station,
       .processes = &runner,
       .power = &power});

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
    c.disarmPassword = "abc123";
    return c;
  }
  // What the fake machine reports of its sleep, its lid and its power supply.
  static PowerReport machine(bool sleep, bool lid, bool supply, bool on_battery = false) {
    PowerReport r;
    r.sleep = sleep;
    r.lid = lid;
    r.power = supply;
    r.on_battery = on_battery;
    return r;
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
  EXPECT_EQ(ids, (std::vector<std::string>{"photo_folder", "camera", "email", "lock", "input",
                                            "lid", "power", "password"}));
  // The folder as the photos will go there, and which e-mail script runs.
  EXPECT_EQ(by_id(r).at("photo_folder").at("text"),
            "照片将保存到 " + from_path(home.root() / "photos") + profile::path_separator());
  EXPECT_NE(by_id(r).at("email").at("detail").get<std::string>().find("数据文件夹中的 send_email.py"),
            std::string::npos);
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
       "email", "warning", "邮件设置不完整，请补上：授权码"},
      {"no password", [](GuardConfig& c) { c.disarmPassword.clear(); }, "password", "warning",
       "未设置撤防密码：布防后任何触碰"},
      {"a relative photo folder", [](GuardConfig& c) { c.photoSavePath = "photos"; },
       "photo_folder", "warning", "保存路径必须是完整的文件夹路径"},
      // Outcomes, not presence: what the last real lock and send did.
      {"the last lock failed",
       [](GuardConfig&) {
         away::record_step(away::begin_alarm("t"),
                           Json{{"step", "lock"}, {"state", "failed"}, {"text", "无法锁定屏幕"},
                                {"detail", "no session locker answered"}});
       },
       "lock", "failed", "上次报警时未能锁屏"},
      {"the last e-mail failed",
       [](GuardConfig& c) {
         away::record_email(Json{{"step", "email"}, {"state", "failed"}, {"text", "拒绝登录"}},
                            c.emailAddress);
       },
       "email", "failed", "上次发送失败"},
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
       "photo_folder", "warning", "照片文件夹无法使用"},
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
       "已设置撤防密码"},
      {"lid off", [](GuardConfig& c) { c.alarmOnLidClose = false; }, "lid", "off",
       "未开启合盖报警"},
      {"no lid, suspends heard",
       [&](GuardConfig&) { power.set_report(machine(true, false, true)); }, "lid", "ok",
       "休眠时会报警（本机没有报告笔记本盖子）"},
      {"a lid, suspends not heard",
       [&](GuardConfig&) { power.set_report(machine(false, true, true)); }, "lid", "warning",
       "合盖时会报警，但无法在休眠前报警"},
      {"neither lid nor suspends",
       [&](GuardConfig&) { power.set_report(machine(false, false, true)); }, "lid", "warning",
       "本机没有报告笔记本盖子，合盖时无法报警"},
      {"power off", [](GuardConfig& c) { c.alarmOnUnplug = false; }, "power", "off",
       "未开启拔电源报警"},
      {"no power supply", [&](GuardConfig&) { power.set_report(machine(true, true, false)); },
       "power", "warning", "本机没有报告外接电源"},
      {"on battery", [&](GuardConfig&) { power.set_report(machine(true, true, true, true)); },
       "power", "ok", "正在使用电池"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_camera_probe();
    input.set_unusable(std::nullopt);
    station.set_no_locker("");
    power.set_report(machine(true, true, true));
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
    EXPECT_EQ(r.at("ok"), std::string(c.state) != "warning" && std::string(c.state) != "failed");
    ASSERT_TRUE(away::dismiss());
    fs::remove(home.app_dir() / "away.json");
  }
}

// Under Wayland the input item names the sensors the compositor gives, and the screenshots get
// an item of their own.
TEST_F(ReadinessTest, WaylandNamesItsSensors) {
  const auto sensors = [](bool surface, bool activity) {
    return std::vector<InputSensor>{{"surface", surface, "full-screen windows on wayland-1"},
                                    {"activity", activity, "org_kde_kwin_idle"},
                                    {"session", false, "no logind session"}};
  };
  struct Case {
    const char* name;
    std::vector<InputSensor> sensors;
    bool usable;
    const char* state;
    const char* text;
  };
  const Case cases[] = {
      {"both", sensors(true, true), true, "ok", "可以监视：布防界面（键盘焦点）、合成器的活动信号"},
      {"no activity signal", sensors(true, false), true, "warning",
       "合成器没有活动信号：只在布防界面上的输入和离开布防界面会报警（布防界面（键盘焦点））"},
      {"no surface", sensors(false, true), true, "warning",
       "无法显示布防界面，只能靠合成器的活动信号发现入侵，盲打的密码无法撤防"},
      {"none", sensors(false, false), false, "warning",
       "无法监视键盘和鼠标：这个桌面没有可用的传感器"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input.set_sensors(c.sensors);
    input.set_unusable(c.usable ? std::nullopt : std::optional<std::string>("no sensor"));
    const Json item = by_id(check_readiness(ready(), platform)).at("input");
    EXPECT_EQ(item.at("state"), c.state);
    EXPECT_EQ(item.at("text"), c.text);
    const std::string detail = item.at("detail");
    EXPECT_NE(detail.find(c.usable ? "session: none, no logind session" : "no sensor"),
              std::string::npos)
        << detail;
  }
  screen.set_portal(Result<std::string>("org.freedesktop.portal.Screenshot version 2"));
  Json r = check_readiness(ready(), platform);
  EXPECT_EQ(r.at("items").back(),
            (Json{{"id", "screenshot"}, {"state", "ok"}, {"text", "可以截屏（桌面门户）"},
                  {"detail", "org.freedesktop.portal.Screenshot version 2"}}));
  screen.set_portal(Result<std::string>(fail("no session bus")));
  r = check_readiness(ready(), platform);
  EXPECT_EQ(r.at("items").back().at("state"), "warning");
  EXPECT_EQ(r.at("items").back().at("text"), "无法截屏，报警时只拍摄像头照片");
  EXPECT_EQ(r.at("ok"), false);
}

// A send or lock that went well is said so; one with other settings says nothing of these.
TEST_F(ReadinessTest, OutcomesThatWentWellAndOnesOfOtherSettings) {
  GuardConfig c = ready();
  away::record_email(Json{{"step", "email"}, {"state", "failed"}, {"text", "拒绝登录"}},
                     "someone@else.example");
  away::record_step(away::begin_alarm("t"),
                    Json{{"step", "lock"}, {"state", "ok"}, {"text", "屏幕已锁定"}});
  auto items = by_id(check_readiness(c, platform));
  EXPECT_EQ(items.at("email").at("state"), "ok");
  EXPECT_TRUE(items.at("email").at("text").get<std::string>().starts_with("邮件通知已设置，还没有发送过"));
  EXPECT_TRUE(items.at("lock").at("text").get<std::string>().starts_with("可以锁屏：上次报警时已锁定"));
  away::record_email(Json{{"step", "email"}, {"state", "ok"}, {"text", "已发送"}}, c.emailAddress);
  items = by_id(check_readiness(c, platform));
  EXPECT_TRUE(items.at("email").at("text").get<std::string>().starts_with("邮件通知可用："));
}

// Without a script of the owner's, the one the program ships runs, and the check says so.
TEST_F(ReadinessTest, TheShippedEmailScriptIsNamed) {
  GuardConfig c = ready();
  fs::remove(home.app_dir() / "send_email.py");
  const Json email = by_id(check_readiness(c, platform)).at("email");
  EXPECT_EQ(email.at("state"), "ok") << email.dump();
  EXPECT_NE(email.at("detail").get<std::string>().find("程序自带的 send_email.py"), std::string::npos)
      << email.dump();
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
