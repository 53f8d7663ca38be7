// The app data folder and the default photo folder under the Linux profile, worked out from the
// environment at every call.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "support/profile.h"
#include "support/paths.h"
#include "harness/temp_home.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

struct Row {
  const char* name;
  Env appdata;
  Env xdg_config_home;
  Env home;
  std::string want;  // app_data_dir()
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class AppDataDir : public ::testing::TestWithParam<Row> {
 protected:
  test::ScopedEnv env_;
};

TEST_P(AppDataDir, FromTheEnvironment) {
  const Row& r = GetParam();
  env_.set("APPDATA", r.appdata);
  env_.set("XDG_CONFIG_HOME", r.xdg_config_home);
  env_.set("HOME", r.home);
  EXPECT_EQ(app_data_dir(), fs::path(r.want));
  EXPECT_EQ(app_data_file("config.json"), fs::path(r.want) / "config.json");
  EXPECT_EQ(app_data_file_text("debug.log"), r.want + "/debug.log");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppDataDir,
    ::testing::Values(Row{"appdata_first", "/a", "/x", "/h", "/a/lidward"},
                      Row{"appdata_alone", "/a", std::nullopt, std::nullopt, "/a/lidward"},
                      Row{"appdata_non_utf8_skipped", "/a\xFF", "/x", "/h", "/x/lidward"},
                      Row{"xdg_config_home", std::nullopt, "/x", "/h", "/x/lidward"},
                      Row{"xdg_relative_ignored", std::nullopt, "rel/x", "/h",
                          "/h/.config/lidward"},
                      Row{"xdg_empty_ignored", std::nullopt, "", "/h", "/h/.config/lidward"},
                      Row{"home_only", std::nullopt, std::nullopt, "/h", "/h/.config/lidward"},
                      Row{"home_empty", std::nullopt, std::nullopt, "", "./lidward"},
                      Row{"nothing", std::nullopt, std::nullopt, std::nullopt, "./lidward"}),
    [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

TEST(AppDataDirNow, WorkedOutAfreshAtEveryCall) {
  test::ScopedEnv env;
  env.set("APPDATA", "/first");
  EXPECT_EQ(app_data_dir(), fs::path("/first/lidward"));
  env.set("APPDATA", "/second");
  EXPECT_EQ(app_data_dir(), fs::path("/second/lidward"));
  env.unset("APPDATA");
  env.set("XDG_CONFIG_HOME", "/third");
  EXPECT_EQ(app_data_dir(), fs::path("/third/lidward"));
}

class PhotoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", test::utf8(tmp_.path()));
    env_.set("XDG_CONFIG_HOME", test::utf8(tmp_.path() / "cfg"));
  }
  void user_dirs(const std::string& text) {
    test::write_bytes(tmp_.path() / "cfg" / "user-dirs.dirs", text);
  }
  std::string home() const { return test::utf8(tmp_.path()); }

  test::TempDir tmp_;
  test::ScopedEnv env_;
};

TEST_F(PhotoFolder, PicturesUnderHomeWithoutUserDirs) {
  EXPECT_EQ(profile::default_photo_folder(), home() + "/Pictures/Lidward/");
}

TEST_F(PhotoFolder, FollowsTheXdgPicturesDir) {
  user_dirs("# comment\nXDG_PICTURES_DIR=\"$HOME/图片\"\n");
  EXPECT_EQ(profile::default_photo_folder(), home() + "/图片/Lidward/");
  user_dirs("XDG_PICTURES_DIR=\"/srv/pics/\"\n");
  EXPECT_EQ(profile::default_photo_folder(), "/srv/pics/Lidward/");
}

TEST_F(PhotoFolder, IgnoresUnusableEntries) {
  for (const std::string line : {"XDG_PICTURES_DIR=\"$HOME/\"", "XDG_PICTURES_DIR=\"relative\"",
                                 "XDG_PICTURES_DIR=\"/bad\xFF\""}) {
    user_dirs(line + "\n");
    EXPECT_EQ(profile::default_photo_folder(), home() + "/Pictures/Lidward/") << line;
  }
}

}  // namespace
}  // namespace lidward
