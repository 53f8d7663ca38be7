#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string_view>

#include "alarm/photo.h"
#include "alarm/scripts.h"
#include "alarm/webcam_script.h"
#include "support/base64.h"
#include "unit/alarm/alarm_test_support.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/inert_ports.h"
#include "platform/linux/process_runner_posix.h"
#include "support/profile.h"

namespace lidward {
namespace {

using test::TempHome;
using testing::exited;
using testing::not_started;
using testing::ScriptedRunner;
namespace fs = std::filesystem;

const std::string kSep(1, profile::path_separator());
const std::chrono::milliseconds kWebcamLimit = ScriptLimits{}.webcam;
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// The folder rules themselves are support's (folder_rule_test.cpp); here the profile's home and
// default folder take part.
TEST(PhotoFolder, Rules) {
  TempHome home;
  const std::string fallback = profile::default_photo_folder();
  const std::string own_home = profile::home_folder();
  ASSERT_FALSE(own_home.empty());
  const std::pair<std::string, std::string> cases[] = {
      {"  /srv/photos  ", "/srv/photos" + kSep},
      {"\t/srv/照片\n", "/srv/照片" + kSep},
      {"~/照片", own_home + "/照片/"},
      {"~", own_home + "/"},
      {"", fallback},
      {"   ", fallback},
  };
  for (const auto& [setting, folder] : cases) EXPECT_EQ(photo_folder(setting).value_or("?"), folder) << setting;
  for (const char* relative : {"photos", "D:\\photos", "./photos"}) {
    EXPECT_FALSE(photo_folder(relative)) << relative;
  }
  EXPECT_TRUE(fallback.ends_with("/")) << fallback;
}

struct PhotoFixture : ::testing::Test {
  TempHome home;
  ScriptedRunner runner;
  FakeScreen screen{"XGetImage failed"};
  InertPorts inert;
  const Platform platform = inert.complete({.screen = &screen, .processes = &runner});
  std::string folder;
  Result<std::string> take(const std::string& setting) {
    Result<Photo> photo = take_photo(setting, platform, kWebcamLimit);
    if (!photo) return fail(photo.error());
    return photo->path;
  }
  void SetUp() override {
    screen.set_uniform(8, 4, 10, 20, 30);
    folder = (home.root() / "photos with space" / "照片").string() + "/";
  }
  std::string script_path() const { return (home.app_dir() / "webcam_capture.py").string(); }
  fs::path scratch_dir() const { return home.app_dir() / kWebcamScratchFolder; }
};

constexpr size_t kStemLength = std::string_view("intruder_20250101_120000").size();

TEST_F(PhotoFixture, WebcamPhotoTakenInOurFolderAndMovedToThePhotoFolder) {
  runner.answer = [](const ScriptedRunner::Call& c) {
    test::write_bytes(c.args.at(1), "jpeg");
    return exited(0);
  };
  Result<Photo> photo = take_photo(folder, platform, kWebcamLimit);
  ASSERT_TRUE(photo);
  const std::string& path = photo->path;
  EXPECT_TRUE(std::regex_match(path, std::regex(folder + R"(intruder_\d{8}_\d{6}\.jpg)"))) << path;
  ASSERT_TRUE(photo->bytes.ok());
  EXPECT_EQ(photo->bytes->view(), "jpeg");
  EXPECT_EQ(photo->data_url, "") << "the screen's is not the webcam's";
  EXPECT_EQ(test::read_bytes(path), "jpeg");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kOwnerOnly) << "evidence";
  const auto calls = runner.calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, find_python().program);
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0], script_path());
  const fs::path scratch = calls[0].args[1];
  EXPECT_EQ(scratch.parent_path(), scratch_dir());
  EXPECT_EQ(scratch.filename().string().substr(0, kStemLength),
            fs::path(path).filename().string().substr(0, kStemLength));
  EXPECT_EQ(scratch.extension(), ".jpg") << "OpenCV picks the format by the extension";
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch))) << "moved, not copied";
  EXPECT_EQ(fs::status(scratch_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(calls[0].limit, std::chrono::milliseconds(20'000));
  EXPECT_EQ(home.log_lines(),
            (std::vector<std::string>{"capture_webcam: python=" + python_text(find_python()) +
                                          ", script=" + script_path(),
                                      "webcam photo saved: " + path}));
}

TEST_F(PhotoFixture, ScriptFailureFallsBackToTheScreen) {
  runner.answer = [](const ScriptedRunner::Call&) {
    return exited(1, "  ERROR: Cannot open webcam\r\n");
  };
  Result<Photo> photo = take_photo(folder, platform, kWebcamLimit);
  ASSERT_TRUE(photo);
  const std::string& path = photo->path;
  EXPECT_TRUE(std::regex_match(path, std::regex(folder + R"(intruder_\d{8}_\d{6}\.bmp)")));
  const fs::path jpeg = runner.calls_copy().at(0).args.at(1);
  EXPECT_EQ(jpeg.filename().string().substr(0, kStemLength),
            fs::path(path).filename().string().substr(0, kStemLength))
      << "both names carry the same timestamp";
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "webcam capture failed: ERROR: Cannot open webcam");
  EXPECT_EQ(lines[2], "falling back to screen capture");
  auto bmp = capture_screen(screen);
  ASSERT_TRUE(bmp.ok());
  EXPECT_EQ(test::read_bytes(path), bmp->view());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kOwnerOnly);
  ASSERT_TRUE(photo->bytes.ok());
  EXPECT_EQ(photo->bytes->view(), bmp->view()) << "the photo holds the bytes it saved";
  EXPECT_EQ(photo->data_url, photo_data_url(path, bmp->view()))
      << "built while the script ran, for the file it saved";
}

TEST_F(PhotoFixture, ExitZeroWithoutFileFallsBack) {
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".bmp"));
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "webcam capture failed: ");
}

TEST_F(PhotoFixture, StandardErrorIsDecodedLossily) {
  runner.answer = [](const ScriptedRunner::Call&) { return exited(2, "bad \xff byte"); };
  ASSERT_TRUE(take(folder));
  EXPECT_EQ(home.log_lines().at(1), "webcam capture failed: bad \xEF\xBF\xBD byte");
}

// No Python at all (common on Windows) still leaves the screen as evidence.
TEST_F(PhotoFixture, InterpreterNotStartedFallsBackToTheScreen) {
  runner.answer = [](const ScriptedRunner::Call&) { return not_started("No such file or directory"); };
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".bmp"));
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "webcam capture failed: the interpreter could not be started: No such file or directory");
  EXPECT_EQ(lines[2], "falling back to screen capture");
}

TEST_F(PhotoFixture, ScreenFailureEndsThePhotoStep) {
  runner.answer = [](const ScriptedRunner::Call&) { return exited(1, "x"); };
  screen.set_failing(true);
  EXPECT_FALSE(take(folder));
  EXPECT_EQ(home.log_lines().size(), 3u);
}

// Evidence is not lost to the photo folder: one that cannot be made or written goes over to ours,
// which only the owner may enter, and the photo and the log say so.
struct FolderCase {
  const char* name;
  std::function<std::string(TempHome&)> arrange;  // gives the setting
  bool webcam;
};

class UnusablePhotoFolder : public PhotoFixture,
                            public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UnusablePhotoFolder, SendsThePhotoToOurFolder) {
  const FolderCase& c = GetParam();
  const std::string setting = c.arrange(home);
  runner.answer = [&](const ScriptedRunner::Call& call) {
    if (!c.webcam) return exited(1, "no camera");
    test::write_bytes(call.args.at(1), "\xff\xd8 jpeg");
    return exited(0);
  };
  Result<Photo> photo = take_photo(setting, platform, kWebcamLimit);
  ASSERT_TRUE(photo) << photo.error();
  const fs::path ours = home.app_dir() / kFallbackPhotoFolder;
  EXPECT_EQ(fs::path(photo->path).parent_path(), ours) << photo->path;
  EXPECT_EQ(fs::path(photo->path).extension(), c.webcam ? ".jpg" : ".bmp");
  ASSERT_TRUE(photo->bytes.ok());
  EXPECT_EQ(test::read_bytes(photo->path), photo->bytes->view());
  EXPECT_EQ(fs::status(photo->path).permissions() & fs::perms::all, kOwnerOnly);
  EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(photo->folder_failed.has_value());
  EXPECT_EQ(photo->folder_failed->folder, *photo_folder(setting));
  EXPECT_FALSE(photo->folder_failed->reason.empty());
  EXPECT_EQ(fallback_photo_folder(), ours.string() + "/");
  const std::string said = "the photo folder " + *photo_folder(setting) +
                           " cannot take the photo (" + photo->folder_failed->reason +
                           "); it is saved in " + photo->path;
  const auto lines = home.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << home.log();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnusablePhotoFolder,
    ::testing::Values(
        FolderCase{"AFileHoldsItsNameScreen",
                   [](TempHome& h) {
                     test::write_bytes(h.root() / "plain-file", "x");
                     return (h.root() / "plain-file" / "sub").string();
                   },
                   false},
        FolderCase{"AFileHoldsItsNameWebcam",
                   [](TempHome& h) {
                     test::write_bytes(h.root() / "plain-file", "x");
                     return (h.root() / "plain-file").string();
                   },
                   true},
        // No folder can be made there, not even by root: as a drive that is not there.
        FolderCase{"NothingCanBeMadeThere",
                   [](TempHome&) { return std::string("/proc/lidward-no-such/photos"); }, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PhotoFixture, NeitherFolderTakingThePhotoFailsWithThePhotoFoldersReason) {
  test::write_bytes(home.root() / "plain-file", "x");
  test::write_bytes(home.app_dir() / kFallbackPhotoFolder, "a file where our folder would be");
  Result<Photo> photo =
      take_photo((home.root() / "plain-file" / "sub").string(), platform, kWebcamLimit);
  ASSERT_FALSE(photo);
  EXPECT_NE(photo.error().find("Not a directory"), std::string::npos) << photo.error();
  const auto lines = home.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("the fallback photo folder cannot take the photo either: "))
      << home.log();
}

TEST_F(PhotoFixture, ScriptWrittenOnceAndHandPlacedScriptKept) {
  ASSERT_TRUE(take(folder));
  EXPECT_EQ(test::read_bytes(script_path()), kWebcamScript);
  test::write_bytes(script_path(), "print('mine')\n");
  ASSERT_TRUE(take(folder));
  EXPECT_EQ(test::read_bytes(script_path()), "print('mine')\n");
}

TEST_F(PhotoFixture, ScriptThatCannotBeWrittenEndsThePhotoStep) {
  fs::create_directories(home.app_dir().parent_path());
  test::write_bytes(home.app_dir(), "a file where the folder should be");
  EXPECT_FALSE(take(folder));
  EXPECT_TRUE(runner.calls_copy().empty());
}

// The names a photo may be given from a second ago to a few seconds on, without a suffix.
std::vector<std::string> coming_stems() {
  std::vector<std::string> stems;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t < now + 10; ++t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    stems.push_back(std::string("intruder_") + stamp);
  }
  return stems;
}

enum class Plant { link_to_file, dangling_link, fifo, file, folder };

struct PlantCase {
  const char* name;
  Plant plant;
  bool webcam;  // the script leaves a JPEG, else the screen is used
};

class PlantedPhotoNames : public PhotoFixture, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedPhotoNames, AreNeverWrittenThroughAndGetAPhotoBeside) {
  const PlantCase c = GetParam();
  const fs::path victim = home.root() / "victim.txt";
  test::write_bytes(victim, "the owner's file");
  const fs::path missing = home.root() / "not-there";
  fs::create_directories(folder);
  std::vector<fs::path> planted;
  for (const std::string& stem : coming_stems()) {
    for (const char* ext : {".jpg", ".bmp"}) {
      const fs::path p = fs::path(folder) / (stem + ext);
      switch (c.plant) {
        case Plant::link_to_file: fs::create_symlink(victim, p); break;
        case Plant::dangling_link: fs::create_symlink(missing, p); break;
        case Plant::fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); break;
        case Plant::file: test::write_bytes(p, "planted"); break;
        case Plant::folder: fs::create_directory(p); break;
      }
      planted.push_back(p);
    }
  }
  runner.answer = [&](const ScriptedRunner::Call& call) {
    if (!c.webcam) return exited(1, "no camera");
    test::write_bytes(call.args.at(1), "\xff\xd8\xff jpeg");
    return exited(0);
  };
  Result<Photo> photo = take_photo(folder, platform, kWebcamLimit);
  ASSERT_TRUE(photo) << photo.error();
  const std::string ext = c.webcam ? ".jpg" : ".bmp";
  EXPECT_TRUE(std::regex_match(photo->path, std::regex(folder + R"(intruder_\d{8}_\d{6}_1)" + ext)))
      << photo->path;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(photo->path)));
  ASSERT_TRUE(photo->bytes.ok());
  EXPECT_EQ(test::read_bytes(photo->path), photo->bytes->view());
  EXPECT_EQ(test::read_bytes(victim), "the owner's file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  for (const fs::path& p : planted) {
    const fs::file_type type = fs::symlink_status(p).type();
    switch (c.plant) {
      case Plant::link_to_file:
      case Plant::dangling_link: EXPECT_EQ(type, fs::file_type::symlink) << p; break;
      case Plant::fifo: EXPECT_EQ(type, fs::file_type::fifo) << p; break;
      case Plant::file: EXPECT_EQ(test::read_bytes(p), "planted") << p; break;
      case Plant::folder: EXPECT_TRUE(fs::is_empty(p)) << p; break;
    }
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, planted.size() + 1) << "no temporary file is left beside the photo";
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedPhotoNames,
    ::testing::Values(PlantCase{"LinkToAFileScreen", Plant::link_to_file, false},
                      PlantCase{"LinkToAFileWebcam", Plant::link_to_file, true},
                      PlantCase{"DanglingLinkScreen", Plant::dangling_link, false},
                      PlantCase{"DanglingLinkWebcam", Plant::dangling_link, true},
                      PlantCase{"FifoScreen", Plant::fifo, false},
                      PlantCase{"FifoWebcam", Plant::fifo, true},
                      PlantCase{"EarlierPhotoScreen", Plant::file, false},
                      PlantCase{"FolderWebcam", Plant::folder, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PhotoFixture, EveryNameTakenLeavesTheFolderAloneAndUsesOurs) {
  fs::create_directories(folder);
  for (const std::string& stem : coming_stems()) {
    for (int i = 0; i < 100; ++i) {
      const std::string suffix = i == 0 ? "" : "_" + std::to_string(i);
      fs::create_directory(fs::path(folder) / (stem + suffix + ".bmp"));
    }
  }
  runner.answer = [](const ScriptedRunner::Call&) { return exited(1, "no camera"); };
  Result<Photo> photo = take_photo(folder, platform, kWebcamLimit);
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ(fs::path(photo->path).parent_path(), home.app_dir() / kFallbackPhotoFolder);
  ASSERT_TRUE(photo->folder_failed.has_value());
  EXPECT_TRUE(photo->folder_failed->reason.starts_with("no free name for the photo " + folder +
                                                       "intruder_"))
      << photo->folder_failed->reason;
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(PhotoFixture, ScratchFolderIsTightenedAndLeftoversRemoved) {
  fs::create_directories(scratch_dir());
  fs::permissions(scratch_dir(), fs::perms::all);
  test::write_bytes(scratch_dir() / "stale.jpg", "left by a run that was killed");
  runner.answer = [](const ScriptedRunner::Call& c) {
    test::write_bytes(c.args.at(1), "jpeg");
    return exited(0);
  };
  ASSERT_TRUE(take(folder));
  EXPECT_EQ(fs::status(scratch_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  runner.answer = [](const ScriptedRunner::Call& c) {
    test::write_bytes(c.args.at(1), "half a jpeg");
    return exited(1, "timed out after 20 s");
  };
  ASSERT_TRUE(take(folder));
  for (const auto& e : fs::directory_iterator(scratch_dir())) {
    EXPECT_EQ(e.path().filename(), "stale.jpg") << "the script's file goes whatever the outcome";
  }
}

TEST_F(PhotoFixture, ScratchFolderThatIsALinkIsNotUsedAndTheScreenIs) {
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home.app_dir());
  fs::create_directory_symlink(elsewhere, scratch_dir());
  Result<Photo> photo = take_photo(folder, platform, kWebcamLimit);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->path.ends_with(".bmp"));
  EXPECT_TRUE(runner.calls_copy().empty());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(home.log_lines(),
            (std::vector<std::string>{
                "webcam capture failed: not a private folder: " + scratch_dir().string(),
                "falling back to screen capture"}));
}

TEST(WebcamScriptText, Header) {
  const std::string text = kWebcamScript;
  EXPECT_TRUE(text.starts_with("\"\"\"\nCorvard webcam capture helper\n"
                               "Usage: python webcam_capture.py <output_path>\n"
                               "Exit code 0 on success, 1 on failure\n\"\"\"\n"));
  EXPECT_NE(text.find("\nimport sys\nimport os\nimport time\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\nif __name__ == \"__main__\":\n    sys.exit(main())\n"), std::string::npos);
}

// The built-in script run for real by Debian's interpreter, against a stand-in cv2 module.
constexpr const char* kJpegHex =
    "ffd8ffe000104a46494600010100000100010000ffdb0043000302020302020303030304030304050805050404050a"
    "070706080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b1016101113141515150c0f171816141812141514ffdb004301"
    "03040405040509050509140d0b0d141414141414141414141414141414141414141414141414141414141414141414"
    "1414141414141414141414141414141414ffc00011080002000203012200021101031101ffc4001f00000105010101"
    "01010100000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d01020300"
    "041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a34"
    "35363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92"
    "939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3"
    "e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708"
    "090a0bffc400b51100020102040403040705040400010277000102031104052131061241510761711322328108144291"
    "a1b1c109233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a5354555657"
    "58595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2"
    "b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda00"
    "0c03010002110311003f00fb028a28a00fffd9";

constexpr const char* kStandIn = R"PY(import os
import time
__version__ = "4.6.0-standin"
CAP_DSHOW = 700
CAP_V4L2 = 200
CAP_FFMPEG = 1900
IMWRITE_JPEG_QUALITY = 1
_mode = os.environ.get("FAKE_CV2_MODE", "ok")
# The mean luminance of each frame the camera gives, in order; after the last it gives none.
_means = [float(m) for m in os.environ.get("FAKE_CV2_MEANS", "").split(",") if m]
_reads = 0


def _note(s):
    with open(os.environ["FAKE_CV2_LOG"], "a") as f:
        f.write(s + "\n")


if _mode == "missing":
    raise ImportError("No module named 'cv2'")


class _Frame:
    def __init__(self, lum, size=12):
        self.lum = lum
        self.size = size
        self.shape = (2, 2) if _mode == "gray" else (2, 2, 3)


class VideoCapture:
    def __init__(self, source, backend):
        _note("open %s %d" % (source, backend))

    def isOpened(self):
        return _mode != "closed"

    def read(self):
        global _reads
        _reads += 1
        if _mode == "empty":
            return True, _Frame(0.0, size=0)
        if _mode == "endless":  # ever brighter, a frame every quarter second, for ever
            time.sleep(0.25)
            return True, _Frame(10.0 * _reads)
        if not _means:
            return False, None
        return True, _Frame(_means.pop(0))

    def release(self):
        _note("release reads=%d" % _reads)


def mean(frame):
    if len(frame.shape) == 2:
        return (frame.lum, 0.0, 0.0, 0.0)
    return (frame.lum, frame.lum, frame.lum, 0.0)


class _Encoded:
    def tobytes(self):
        return bytes.fromhex(os.environ["FAKE_CV2_JPEG"])


def imencode(ext, frame, params):
    _note("imencode %s %s lum=%g" % (ext, " ".join(str(p) for p in params), frame.lum))
    if _mode == "nowrite":
        return False, None
    return True, _Encoded()
)PY";

struct ScriptRun {
  RunResult r;
  std::string out;      // the output path given
  std::string cv2_log;  // what the stand-in saw, in order
};

// The built-in script against the stand-in, with the frames `means` and camera source `source`.
ScriptRun run_against_stand_in(TempHome& home, const char* mode, const char* means,
                               const char* source) {
  const fs::path mod = home.root() / "standin";
  test::write_bytes(mod / "cv2.py", kStandIn);
  test::write_bytes(home.root() / "webcam_capture.py", kWebcamScript);
  home.env().set("PYTHONPATH", mod.string());
  home.env().set("FAKE_CV2_MODE", mode);
  home.env().set("FAKE_CV2_MEANS", means);
  home.env().set("FAKE_CV2_LOG", (home.root() / "cv2.log").string());
  home.env().set("FAKE_CV2_JPEG", kJpegHex);
  home.env().set("LIDWARD_CAMERA_SOURCE",
                 source ? std::optional<std::string>(source) : std::nullopt);
  ScriptRun run;
  run.out = (home.root() / "new dir" / "子" / "shot.jpg").string();
  PosixProcessRunner runner;
  run.r = runner.run("/usr/bin/python3", {(home.root() / "webcam_capture.py").string(), run.out},
                     std::chrono::seconds(20));
  run.cv2_log = test::read_bytes(home.root() / "cv2.log");
  return run;
}

struct StandInCase {
  const char* name;
  const char* mode;
  const char* means;   // the frames' mean luminance, in order
  const char* source;  // LIDWARD_CAMERA_SOURCE, nullptr: unset
  int exit_code;
  const char* err;
  const char* cv2_log;
};

class WebcamScriptRun : public ::testing::TestWithParam<StandInCase> {};

TEST_P(WebcamScriptRun, BehavesAsTheTableSays) {
  const auto c = GetParam();
  TempHome home;
  const ScriptRun run = run_against_stand_in(home, c.mode, c.means, c.source);
  ASSERT_TRUE(run.r.started) << run.r.start_error;
  EXPECT_EQ(run.r.exit_code, c.exit_code) << run.r.err;
  EXPECT_EQ(script_error_text(run.r), c.err);
  EXPECT_EQ(run.cv2_log, c.cv2_log);
  if (c.exit_code == 0) {
    const std::string jpeg = test::read_bytes(run.out);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
    EXPECT_EQ(run.r.out, "OK:" + run.out + " size=" + std::to_string(jpeg.size()) + "\n");
  } else {
    EXPECT_FALSE(fs::exists(run.out));
  }
}

// Reading stops once a bright picture held still for three frames after the brightest, or when
// the camera gives no more; the brightest frame is the one written.
INSTANTIATE_TEST_SUITE_P(
    StandIn, WebcamScriptRun,
    ::testing::Values(
        StandInCase{"BrightAtOnce", "ok", "120,120,120,120,120", nullptr, 0, "",
                    "open 0 200\nimencode .jpg 1 90 lum=120\nrelease reads=4\n"},
        StandInCase{"DarkThenRising", "ok", "0,0,0,0,20,60,110,130,131,130,129,140", nullptr, 0,
                    "", "open 0 200\nimencode .jpg 1 90 lum=131\nrelease reads=11\n"},
        StandInCase{"SteadyBlackIsNotSettled", "ok", "0,0,0,0,0,0,0,0,90,90,90,90,90", nullptr,
                    0, "", "open 0 200\nimencode .jpg 1 90 lum=90\nrelease reads=12\n"},
        StandInCase{"BrightestKeptWhenTheCameraStops", "ok", "0,40,90,70", nullptr, 0, "",
                    "open 0 200\nimencode .jpg 1 90 lum=90\nrelease reads=5\n"},
        StandInCase{"JustBrightEnough", "ok", "0,8.1,8.1,8.1,8.1", nullptr, 0, "",
                    "open 0 200\nimencode .jpg 1 90 lum=8.1\nrelease reads=5\n"},
        StandInCase{"GrayFrames", "gray", "50,50,50,50", nullptr, 0, "",
                    "open 0 200\nimencode .jpg 1 90 lum=50\nrelease reads=4\n"},
        StandInCase{"TooDark", "ok", "0,1,2.5,1", nullptr, 1,
                    "ERROR: Frame too dark (mean brightness 2.5 of 255)",
                    "open 0 200\nrelease reads=5\n"},
        StandInCase{"JustTooDark", "ok", "7.9,7.9,7.9,7.9,7.9", nullptr, 1,
                    "ERROR: Frame too dark (mean brightness 7.9 of 255)",
                    "open 0 200\nrelease reads=6\n"},
        StandInCase{"DeviceIndex", "ok", "50,50,50,50", "2", 0, "",
                    "open 2 200\nimencode .jpg 1 90 lum=50\nrelease reads=4\n"},
        StandInCase{"VideoFile", "ok", "50,50,50,50", "/clips/a 1.avi", 0, "",
                    "open /clips/a 1.avi 1900\nimencode .jpg 1 90 lum=50\nrelease reads=4\n"},
        StandInCase{"EmptySourceIsTheFirstCamera", "ok", "50,50,50,50", "", 0, "",
                    "open 0 200\nimencode .jpg 1 90 lum=50\nrelease reads=4\n"},
        StandInCase{"Missing", "missing", "", nullptr, 1, "ERROR: opencv-python not installed",
                    ""},
        StandInCase{"Closed", "closed", "", nullptr, 1, "ERROR: Cannot open webcam",
                    "open 0 200\nrelease reads=0\n"},
        StandInCase{"NoFrame", "ok", "", nullptr, 1, "ERROR: Cannot read frame",
                    "open 0 200\nrelease reads=1\n"},
        StandInCase{"EmptyFrame", "empty", "", nullptr, 1, "ERROR: Cannot read frame",
                    "open 0 200\nrelease reads=1\n"},
        StandInCase{"NoWrite", "nowrite", "120,120,120,120", nullptr, 1, "ERROR: imwrite failed",
                    "open 0 200\nimencode .jpg 1 90 lum=120\nrelease reads=4\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A picture that keeps brightening is taken at the end of the settling time, whatever comes next.
TEST(WebcamScriptSettling, EndsAfterAboutASecondWithTheBrightestFrame) {
  TempHome home;
  const ScriptRun run = run_against_stand_in(home, "endless", "", nullptr);
  ASSERT_EQ(run.r.exit_code, 0) << run.r.err;
  const std::regex shape("open 0 200\nimencode .jpg 1 90 lum=(\\d+)\nrelease reads=(\\d+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.cv2_log, m, shape)) << run.cv2_log;
  const int reads = std::stoi(m[2]);
  EXPECT_EQ(std::stoi(m[1]), 10 * reads) << "the last frame read is the brightest";
  EXPECT_LE(reads, 6) << "frames come every quarter second: a second holds five";
}

// The readiness check's camera probe against the stand-in, as Windows runs it (sys.platform
// "win32": the camera opened as the script opens it, through DirectShow) and as Linux does.
struct ProbeCase {
  const char* name;
  const char* platform;
  const char* mode;
  const char* source;  // LIDWARD_CAMERA_SOURCE, nullptr: unset
  int exit_code;
  const char* cv2_log;
};

class CameraProbeRun : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(CameraProbeRun, OpensTheCameraAsTheScriptDoes) {
  const ProbeCase& c = GetParam();
  TempHome home;
  const fs::path mod = home.root() / "standin";
  test::write_bytes(mod / "cv2.py", kStandIn);
  test::write_bytes(home.root() / "probe.py", kCameraProbe);
  home.env().set("PYTHONPATH", mod.string());
  home.env().set("FAKE_CV2_MODE", c.mode);
  home.env().set("FAKE_CV2_LOG", (home.root() / "cv2.log").string());
  home.env().set("LIDWARD_CAMERA_SOURCE",
                 c.source ? std::optional<std::string>(c.source) : std::nullopt);
  PosixProcessRunner runner;
  const RunResult r =
      runner.run("/usr/bin/python3",
                 {"-c", "import sys; sys.platform = sys.argv[1]; exec(open(sys.argv[2]).read())",
                  c.platform, (home.root() / "probe.py").string()},
                 std::chrono::seconds(20));
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(test::read_bytes(home.root() / "cv2.log"), c.cv2_log);
  if (c.exit_code == 0) {
    EXPECT_EQ(r.out, "4.6.0-standin\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, CameraProbeRun,
    ::testing::Values(
        ProbeCase{"WindowsCameraOpens", "win32", "ok", nullptr, 0, "open 0 700\nrelease reads=0\n"},
        ProbeCase{"WindowsCameraDoesNotOpen", "win32", "closed", nullptr, 3,
                  "open 0 700\nrelease reads=0\n"},
        ProbeCase{"WindowsDeviceIndex", "win32", "ok", "2", 0, "open 2 700\nrelease reads=0\n"},
        ProbeCase{"WindowsVideoFile", "win32", "closed", "C:\\clips\\a 1.avi", 3,
                  "open C:\\clips\\a 1.avi 1900\nrelease reads=0\n"},
        ProbeCase{"WindowsWithoutOpenCv", "win32", "missing", nullptr, 2, ""},
        // Linux looks at the devices, not into them; a named stand-in counts as a camera.
        ProbeCase{"LinuxStandInNotOpened", "linux", "closed", "/clips/a.avi", 0, ""},
        ProbeCase{"LinuxWithoutOpenCv", "linux", "missing", "/clips/a.avi", 2, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WebcamScriptRun, NoArgumentIsAUsageError) {
  TempHome home;
  test::write_bytes(home.root() / "webcam_capture.py", kWebcamScript);
  PosixProcessRunner runner;
  const auto r = runner.run("/usr/bin/python3", {(home.root() / "webcam_capture.py").string()},
                            std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(script_error_text(r), "Usage: webcam_capture.py <output_path>");
}

// The whole photo step with the real runner and the real interpreter.
struct RealPhotoStep : ::testing::Test {
  TempHome home;
  PosixProcessRunner runner;
  FakeScreen screen{"XGetImage failed"};
  InertPorts inert;
  const Platform platform = inert.complete({.screen = &screen, .processes = &runner});
  std::string folder;
  Result<std::string> take(const std::string& setting,
                           std::chrono::milliseconds limit = kWebcamLimit) {
    Result<Photo> photo = take_photo(setting, platform, limit);
    if (!photo) return fail(photo.error());
    return photo->path;
  }
  void SetUp() override {
    ::unsetenv("PYTHONPATH");
    screen.set_uniform(5, 3, 1, 2, 3);
    folder = (home.root() / "photos").string();
  }
  void place_script(const std::string& text) {
    test::write_bytes(home.app_dir() / "webcam_capture.py", text);
  }
};

TEST_F(RealPhotoStep, NoCameraFallsBackWithTheScriptsReason) {
  if (fs::exists("/dev/video0")) GTEST_SKIP() << "a camera is attached";
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".bmp"));
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 3u) << home.log();
  EXPECT_EQ(lines[1], "webcam capture failed: ERROR: Cannot open webcam");
  EXPECT_EQ(lines[2], "falling back to screen capture");
}

TEST_F(RealPhotoStep, StandInCameraGivesTheJpeg) {
  test::write_bytes(home.root() / "standin" / "cv2.py", kStandIn);
  ::setenv("PYTHONPATH", (home.root() / "standin").c_str(), 1);
  ::setenv("FAKE_CV2_MODE", "ok", 1);
  ::setenv("FAKE_CV2_MEANS", "120,120,120,120", 1);
  ::setenv("FAKE_CV2_LOG", (home.root() / "cv2.log").c_str(), 1);
  ::setenv("FAKE_CV2_JPEG", kJpegHex, 1);
  auto photo = take(folder);
  ASSERT_TRUE(photo) << home.log();
  EXPECT_TRUE(photo->ends_with(".jpg"));
  EXPECT_EQ(home.log_lines().back(), "webcam photo saved: " + *photo);
}

TEST_F(RealPhotoStep, MissingOpenCvFallsBack) {
  test::write_bytes(home.root() / "standin" / "cv2.py", kStandIn);
  ::setenv("PYTHONPATH", (home.root() / "standin").c_str(), 1);
  ::setenv("FAKE_CV2_MODE", "missing", 1);
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_EQ(home.log_lines().at(1), "webcam capture failed: ERROR: opencv-python not installed");
}

TEST_F(RealPhotoStep, HandPlacedScriptIsUsed) {
  place_script("import sys\nopen(sys.argv[1], 'wb').write(b'\\xff\\xd8mine')\n");
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".jpg"));
  EXPECT_EQ(test::read_bytes(*photo), "\xff\xd8mine");
}

TEST_F(RealPhotoStep, HandPlacedScriptExitingZeroWithoutFileFallsBack) {
  place_script("import sys\nprint('nothing', file=sys.stderr)\n");
  auto photo = take(folder);
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".bmp"));
  EXPECT_EQ(home.log_lines().at(1), "webcam capture failed: nothing");
}

TEST_F(RealPhotoStep, HangingScriptIsKilledAtTheLimit) {
  place_script("import time\ntime.sleep(60)\n");
  const auto start = std::chrono::steady_clock::now();
  auto photo = take(folder, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->ends_with(".bmp"));
  EXPECT_EQ(home.log_lines().at(1), "webcam capture failed: timed out after 0.3 s");
}

}  // namespace
}  // namespace lidward
