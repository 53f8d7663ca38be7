// The away record: what the summary is built from, kept in the app data folder.
#include <gtest/gtest.h>

#include <vector>

#include "alarm/away_record.h"
#include "alarm/bmp.h"
#include "alarm/thumbnail.h"
#include "support/base64.h"
#include "support/paths.h"
#include "harness/temp_home.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;

Json step(const char* name, const char* state, const char* text) {
  return Json{{"step", name}, {"state", state}, {"text", text}};
}

TEST(AwayRecord, AlarmsWithPhotosAndStepsInTheirOrderUntilDismissed) {
  test::TempHome home;
  EXPECT_EQ(away::pending(), 0u);
  const uint64_t first = away::begin_alarm("2026-05-02 10:00:00");
  // The steps arrive as they end, the lock before the e-mail.
  away::record_photo(first, "/p/intruder_1.bmp", Json());
  away::record_step(first, step("lock", "failed", "无法锁定屏幕"));
  away::record_step(first, step("photo", "ok", "照片已保存"));
  away::record_step(first, step("email", "queued", "已放入待发队列"));
  away::record_step(first, step("trigger", "alarm", "触发原因：合上了笔记本盖子"));
  const uint64_t second = away::begin_alarm("2026-05-02 10:00:30");
  away::record_photo(second, "/p/intruder_2.bmp", Json{{"folder", "/x/"}, {"reason", "full"}});
  EXPECT_NE(first, second);

  const Json s = away::summary();
  EXPECT_EQ(s.at("count"), 2);
  ASSERT_EQ(s.at("alarms").size(), 2u);
  const Json& a = s.at("alarms")[0];
  EXPECT_EQ(a.at("time"), "2026-05-02 10:00:00");
  EXPECT_EQ(a.at("photo_path"), "/p/intruder_1.bmp");
  std::vector<std::string> order;
  for (const Json& o : a.at("steps")) order.push_back(o.at("step"));
  EXPECT_EQ(order, (std::vector<std::string>{"trigger", "photo", "email", "lock"}));
  EXPECT_EQ(s.at("alarms")[1].at("photo_fallback").at("reason"), "full");
  EXPECT_EQ(away::photo_of(second), "/p/intruder_2.bmp");
  EXPECT_EQ(away::pending(), 2u);

  ASSERT_TRUE(away::dismiss());
  EXPECT_EQ(away::pending(), 0u);
  EXPECT_EQ(away::summary().at("alarms").size(), 0u);
  EXPECT_EQ(away::photo_of(first), std::nullopt);
  // What the last lock did stays for the readiness check.
  EXPECT_EQ(away::last_outcomes().at("lock").at("state"), "failed");
}

// Every call reads the file: a program that starts again finds the same summary, and a record
// damaged on disk is started afresh rather than trusted.
TEST(AwayRecord, LivesInTheAppDataFolder) {
  test::TempHome home;
  away::record_photo(away::begin_alarm("2026-05-02 11:00:00"), "/p/a.jpg", Json());
  const std::string kept = test::read_bytes(home.file("away.json"));
  ASSERT_FALSE(kept.empty());
  {
    test::TempHome elsewhere;
    EXPECT_EQ(away::pending(), 0u);
  }
  EXPECT_EQ(away::summary().at("alarms").at(0).at("photo_path"), "/p/a.jpg");
#ifndef _WIN32
  EXPECT_EQ(fs::status(home.file("away.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  test::write_bytes(home.file("away.json"), "{\"count\": \"many\", \"alarms\": 3");
  EXPECT_EQ(away::pending(), 0u);
  EXPECT_EQ(away::summary().at("alarms").size(), 0u);
}

TEST(AwayRecord, CountsEveryAlarmAndKeepsTheNewestDetails) {
  test::TempHome home;
  const std::size_t n = away::kKeptAlarms + 5;
  for (std::size_t i = 0; i < n; ++i) away::begin_alarm("t" + std::to_string(i));
  const Json s = away::summary();
  EXPECT_EQ(s.at("count"), n);
  ASSERT_EQ(s.at("alarms").size(), away::kKeptAlarms);
  EXPECT_EQ(s.at("alarms").back().at("time"), "t" + std::to_string(n - 1));
}

// Only a tried lock is an outcome; an e-mail's is kept with the settings it was sent with.
TEST(AwayRecord, LastOutcomes) {
  test::TempHome home;
  const uint64_t a = away::begin_alarm("t");
  away::record_step(a, step("lock", "off", "未开启锁屏"));
  EXPECT_FALSE(away::last_outcomes().contains("lock"));
  away::record_step(a, step("lock", "ok", "屏幕已锁定"));
  away::record_email(step("email", "failed", "拒绝登录"), "owner@example.com");
  const Json last = away::last_outcomes();
  EXPECT_EQ(last.at("lock").at("state"), "ok");
  EXPECT_FALSE(last.at("lock").at("time").get<std::string>().empty());
  EXPECT_EQ(last.at("email").at("settings"), away::email_settings_key("owner@example.com"));
  EXPECT_NE(away::email_settings_key("owner@example.com"), away::email_settings_key("x@y.z"));
}

Bytes gradient_bmp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x % 256);
      p[1] = static_cast<uint8_t>(y < h / 2 ? 0 : 255);  // top half no green
      p[2] = 200;
    }
  }
  Frame f(w, h, size_t{w} * 4, px.data());
  return std::move(encode_bmp(f).value());
}

TEST(Thumbnail, AScreenshotBecomesSmallAndAWebcamJpegStays) {
  test::TempHome home;
  const fs::path bmp = home.root() / "intruder_1.bmp";
  test::write_bytes(bmp, std::string(gradient_bmp(1920, 1080).view()));
  Result<std::string> url = photo_thumbnail_url(from_path(bmp));
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->starts_with("data:image/bmp;base64,"));
  Result<std::string> small = base64_decode(url->substr(22));
  ASSERT_TRUE(small);
  ASSERT_GE(small->size(), 54u);
  const auto le32 = [&](size_t at) {
    return uint32_t(uint8_t((*small)[at])) | uint32_t(uint8_t((*small)[at + 1])) << 8 |
           uint32_t(uint8_t((*small)[at + 2])) << 16 | uint32_t(uint8_t((*small)[at + 3])) << 24;
  };
  EXPECT_EQ(le32(18), kThumbnailWidth);
  EXPECT_EQ(le32(22), 135u);
  EXPECT_LT(small->size(), 120'000u);
  // Still the right way up: the file's first row is the picture's bottom, which is green.
  EXPECT_EQ(uint8_t((*small)[54 + 1]), 255);

  const fs::path jpg = home.root() / "intruder_2.jpg";
  test::write_bytes(jpg, "\xFF\xD8\xFF jpeg");
  EXPECT_EQ(photo_thumbnail_url(from_path(jpg)).value_or(""),
            photo_data_url(".jpg", "\xFF\xD8\xFF jpeg"));

  test::write_bytes(home.root() / "notes.txt", "hello");
  EXPECT_FALSE(photo_thumbnail_url(from_path(home.root() / "notes.txt")));
  EXPECT_FALSE(photo_thumbnail_url(from_path(home.root() / "gone.bmp")));
}

}  // namespace
}  // namespace lidward
