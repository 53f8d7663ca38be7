// The app data folder and the default photo folder under the Linux profile, worked out from the
// environment at every call; the modes of the folder and of the evidence written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "support/files.h"
#include "support/log.h"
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


// The mode bits as created: the umask is cleared, so nothing but the creating call narrows them.
class EvidenceModes : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(0); }
  void TearDown() override { ::umask(old_umask_); }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  test::TempHome home;
  mode_t old_umask_ = 0;
};

TEST_F(EvidenceModes, PhotoPlacedInASharedFolderIsTheOwnersAlone) {
  const fs::path shared = home.root() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  Result<bool> placed = place_new_file(shared / "intruder_20250101_120000.jpg", "jpeg");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(mode_of(shared / "intruder_20250101_120000.jpg"), 0600u);
  EXPECT_EQ(test::read_bytes(shared / "intruder_20250101_120000.jpg"), "jpeg");
}

// write_private_file at a name that is free, or held by what an older version or someone else
// left there.
struct PrivateCase {
  const char* name;
  std::function<void(const fs::path& target, const fs::path& elsewhere)> plant;
};
void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

class PrivateFile : public EvidenceModes, public ::testing::WithParamInterface<PrivateCase> {};

TEST_P(PrivateFile, IsWrittenForTheOwnerAlone) {
  fs::create_directories(home.app_dir());
  const fs::path target = home.file("decoy_screenshot.bmp");
  const fs::path elsewhere = home.root() / "elsewhere.bmp";
  test::write_bytes(elsewhere, "not ours to touch");
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
  GetParam().plant(target, elsewhere);
  ASSERT_TRUE(write_private_file(target, "BM new"));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(test::read_bytes(target), "BM new");
  EXPECT_EQ(test::read_bytes(elsewhere), "not ours to touch");
  EXPECT_EQ(mode_of(elsewhere), 0644u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivateFile,
    ::testing::Values(
        PrivateCase{"New", [](const fs::path&, const fs::path&) {}},
        PrivateCase{"OlderFileReadableByAll",
                    [](const fs::path& file, const fs::path&) {
                      test::write_bytes(file, "BM old and longer");
                      fs::permissions(file, fs::perms::all);
                    }},
        PrivateCase{"LinkToAnotherFile",
                    [](const fs::path& file, const fs::path& e) { fs::create_symlink(e, file); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EvidenceModes, PrivateFileWhereAFolderIsFailsWithTheSystemsText) {
  fs::create_directories(home.file("decoy_screenshot.bmp"));
  Result<void> w = write_private_file(home.file("decoy_screenshot.bmp"), "BM");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory");
}

// make_app_data_dir with the folder missing, or with something already at its name. `mode` is
// what the name leads to afterwards (through a link), 0 where the call fails.
struct DirCase {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& elsewhere)> plant;
  mode_t mode;
  const char* error;  // the failure text, or nullptr
};
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class AppDataFolder : public EvidenceModes, public ::testing::WithParamInterface<DirCase> {};

TEST_P(AppDataFolder, IsTheOwnersAloneWhenItIsOurs) {
  const DirCase& c = GetParam();
  const fs::path dir = home.app_dir();
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  c.plant(dir, elsewhere);
  Result<void> made = make_app_data_dir();
  if (c.error) {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    return;
  }
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppDataFolder,
    ::testing::Values(
        DirCase{"Missing", [](const fs::path&, const fs::path&) {}, 0700, nullptr},
        DirCase{"MissingWithItsParent",
                [](const fs::path& d, const fs::path&) { fs::remove(d.parent_path()); }, 0700,
                nullptr},
        DirCase{"OursAndWide",
                [](const fs::path& d, const fs::path&) {
                  fs::create_directories(d);
                  fs::permissions(d, fs::perms::all);
                },
                0700, nullptr},
        // The user's own arrangement, e.g. settings kept elsewhere: followed, not changed.
        DirCase{"LinkToAFolder",
                [](const fs::path& d, const fs::path& e) { fs::create_directory_symlink(e, d); },
                0755, nullptr},
        DirCase{"FileAtTheName",
                [](const fs::path& d, const fs::path&) { test::write_bytes(d, "x"); }, 0,
                "Not a directory"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EvidenceModes, AppDataFolderOfAnotherUserIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directories(home.app_dir());
  fs::permissions(home.app_dir(), fs::perms::all);
  ASSERT_EQ(::chown(home.app_dir().c_str(), 65534, 65534), 0);
  EXPECT_TRUE(make_app_data_dir());
  EXPECT_EQ(mode_of(home.app_dir()), 0777u);
}

TEST_F(EvidenceModes, FirstLogLineMakesTheAppDataFolderTheOwnersAlone) {
  debug_log("first");
  EXPECT_EQ(mode_of(home.app_dir()), 0700u);
  EXPECT_EQ(home.log_lines(), std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace lidward
