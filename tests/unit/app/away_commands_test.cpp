// The page's commands of the away summary, the folder chooser, the photo folder's rules and the
// pause after a wrong password.
#include <gtest/gtest.h>

#include <chrono>

#include "alarm/away_record.h"
#include "alarm/bmp.h"
#include "alarm/photo.h"
#include "guard/armed.h"
#include "settings/json.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

using namespace std::chrono_literals;

Json open_effect(const std::string& path) { return Json{{"effect", "open"}, {"path", path}}; }

void write_bmp(const fs::path& p) {
  std::vector<uint8_t> px(64 * 48 * 4, 90);
  Frame f(64, 48, 64 * 4, px.data());
  write_bytes(p, std::string(encode_bmp(f).value().view()));
}

TEST_F(CoreTest, TheAwaySummaryItsPhotosAndItsDismissal) {
  ASSERT_TRUE(app_->create_tray(shell::TrayConfig{}).ok());
  const fs::path photo = root_ / "photos" / "intruder_1.bmp";
  write_bmp(photo);
  const uint64_t id = away::begin_alarm("2026-05-02 10:00:00");
  away::record_photo(id, utf8(photo), Json());
  const uint64_t none = away::begin_alarm("2026-05-02 10:00:30");

  auto summary = invoke("get_away_summary");
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(summary.value["count"], 2);
  EXPECT_EQ(summary.value["alarms"][0]["photo_path"], utf8(photo));

  auto thumb = invoke("get_away_photo", Json{{"id", id}});
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_TRUE(thumb.value.get<std::string>().starts_with("data:image/bmp;base64,Qk"));
  EXPECT_EQ(invoke("get_away_photo", Json{{"id", none}}).error, "这次警报没有照片");
  EXPECT_EQ(invoke("get_away_photo", Json{{"id", 999}}).error, "这次警报没有照片");
  EXPECT_FALSE(invoke("get_away_photo", Json{{"id", "../x"}}).ok);

  // Opened by the record's id: the page never names a file of its own choosing.
  ASSERT_TRUE(invoke("open_away_photo", Json{{"id", id}}).ok);
  ASSERT_TRUE(invoke("open_photo_folder", Json{{"id", id}}).ok);
  EXPECT_EQ(effects(), (std::vector<Json>{open_effect(utf8(photo)),
                                          open_effect(utf8(photo.parent_path()))}));

  // Armed with a password, whoever holds the laptop cannot erase what happened.
  set_armed("secret");
  EXPECT_EQ(invoke("dismiss_away_summary").error, "布防中不能清除警报记录，请先撤防");
  EXPECT_EQ(away::pending(), 2u);
  set_disarmed();
  ASSERT_TRUE(invoke("dismiss_away_summary").ok);
  EXPECT_EQ(invoke("get_away_summary").value["count"], 0);
  EXPECT_EQ(app_->tray_state()->tooltip, "Corvelle - 未布防");
  EXPECT_FALSE(invoke("open_away_photo", Json{{"id", id}}).ok);
}

// Without an alarm's id, the folder the photos go to now, as it will really be used.
TEST_F(CoreTest, OpenPhotoFolderOpensTheFolderInForce) {
  GuardConfig c = GuardConfig::defaults();
#ifdef _WIN32
  c.photoSavePath = utf8(root_ / "照片");
  const std::string expected = c.photoSavePath + "\\";
#else
  c.photoSavePath = "~/照片";
  const std::string expected = utf8(root_) + "/照片/";
#endif
  ASSERT_TRUE(invoke("save_guard_config", Json{{"config", to_json(c)}}).ok);
  ASSERT_TRUE(invoke("open_photo_folder").ok);
  EXPECT_EQ(effects().back(), open_effect(expected));
}

// A newly typed relative folder is refused with the reason; one stored already stays savable with
// the other settings, so that an old file does not lock every switch.
TEST_F(CoreTest, ARelativePhotoFolderIsRefusedWhenTyped) {
  GuardConfig c = GuardConfig::defaults();
  c.photoSavePath = "photos";
  auto out = invoke("save_guard_config", Json{{"config", to_json(c)}});
  ASSERT_FALSE(out.ok);
  EXPECT_NE(out.error.find("相对路径"), std::string::npos) << out.error;
  EXPECT_EQ(state_config().photoSavePath, GuardConfig::defaults().photoSavePath);

  start(c);  // as from an old config.json
  c.alarmSound = false;
  ASSERT_TRUE(invoke("save_guard_config", Json{{"config", to_json(c)}}).ok);
  EXPECT_FALSE(state_config().alarmSound);
}

TEST_F(CoreTest, ChooseFolderAsksTheDesktopFromTheFolderInForce) {
  const std::string start = utf8(root_ / "photos");
  auto refused = invoke("choose_folder", Json{{"start", start}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(effects().back(), (Json{{"effect", "choose_folder"},
                                    {"title", "选择照片文件夹"},
                                    {"start", *photo_folder(start)}}));
  app_->set_folder_choice(std::optional<std::string>(utf8(root_ / "chosen")));
  EXPECT_EQ(invoke("choose_folder").value, utf8(root_ / "chosen"));
  app_->set_folder_choice(std::optional<std::string>());
  auto cancelled = invoke("choose_folder");
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_TRUE(cancelled.value.is_null());
  set_armed("secret");
  EXPECT_EQ(invoke("choose_folder").error, "布防中不能修改设置，请先撤防");
}

// A wrong password in the dialog is answered after a pause; the right one at once.
TEST_F(CoreTest, AWrongPasswordCostsAPause) {
  options_.wrong_password_pause = 300ms;
  start(GuardConfig::defaults());
  set_armed("1234");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("disarm_guard", Json{{"password", "12"}}).error, "密码错误");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  // The guard's own wait after a wrong try (a second on its clock) is over by the next try.
  ASSERT_TRUE(time_.advance(std::chrono::seconds(1)));
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(invoke("disarm_guard", Json{{"password", "1234"}}).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
}

}  // namespace
}  // namespace lidward::coretest
