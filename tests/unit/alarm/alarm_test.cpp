#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <ctime>
#include <new>
#include <regex>

#include "alarm/alarm.h"
#include "alarm/away_record.h"
#include "alarm/outbox.h"
#include "alarm/photo.h"
#include "alarm_test_support.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/inert_ports.h"
#include "platform/fake/virtual_clock.h"
#include "support/profile.h"
#include "support/base64.h"
#include "support/paths.h"
#ifdef _WIN32
#include "harness/windows_env.h"
#endif

namespace lidward {
namespace {

using test::TempHome;
using testing::eventually;
using testing::exited;
using testing::RecordingApp;
using testing::ScriptedRunner;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RecordingWorkstation final : public Workstation {
 public:
  void beep() override { note("beep"); }
  Result<void> lock() override {
    note("lock");
    return success();
  }
  Result<std::string> lock_method() override { return std::string("recording locker"); }
  std::vector<std::pair<std::string, Clock::time_point>> effects() {
    std::lock_guard lock(mu_);
    return effects_;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> k;
    for (auto& e : effects()) k.push_back(e.first);
    return k;
  }

 private:
  void note(const char* kind) {
    std::lock_guard lock(mu_);
    effects_.emplace_back(kind, Clock::now());
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> effects_;
};

struct AlarmFixture : ::testing::Test {
  TempHome home;
#ifdef _WIN32
  test::PrivateRegistry registry;  // the Pictures known folder in the test home
#endif
  ScriptedRunner runner;  // the webcam script fails unless a test says otherwise
  FakeScreen screen{"XGetImage failed"};
  RecordingWorkstation station;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  InertPorts inert;  // no secret store: a protected password cannot be read back
  const Platform platform = with_workstation(station);

  Platform with_workstation(Workstation& w) {
    return inert.complete({.screen = &screen, .workstation = &w, .processes = &runner});
  }

  void SetUp() override {
#ifdef _WIN32
    ASSERT_TRUE(registry.set_pictures((home.root() / "Pictures").wstring()));
#endif
    screen.set_uniform(6, 2, 0, 0, 255);
    runner.answer = [](const ScriptedRunner::Call& c) {
      if (c.args.at(0).ends_with("webcam_capture.py")) return exited(1, "ERROR: Cannot open webcam");
      return exited(0);
    };
  }

  // The alarm's threads are detached. The e-mail step's outcome in the away record is the last
  // of a sequence's work that reads the environment the fixture puts back, or writes into the
  // folder it removes: each alarm is let come that far (an alarm whose work ended by an
  // exception never does, and is waited for a moment only).
  void TearDown() override {
    (void)eventually(
        [] {
          const Json record = away::summary();
          for (const Json& a : record.at("alarms")) {
            bool told = false;
            for (const Json& s : a.at("steps")) told = told || s.at("step") == "email";
            if (!told) return false;
          }
          return true;
        },
        std::chrono::milliseconds(3000));
  }

  void write_config(const nlohmann::ordered_json& overrides) {
    nlohmann::ordered_json c = {
        {"autoActivate", false},   {"photoSaveLocal", true}, {"photoSavePath", photos()},
        {"photoSendEmail", false}, {"emailAddress", ""},     {"sensitivity", 3},
        {"alarmSound", true},      {"lockWindows", true},    {"disarmPassword", ""},
        {"disarmMode", 1},         {"pwWindowSecs", 3}};
    for (auto& [k, v] : overrides.items()) c[k] = v;
    test::write_bytes(home.app_dir() / "config.json", c.dump(2));
  }
  std::string photos() const { return from_path(home.root() / "photos"); }

  // The one "guard-triggered", which comes before every step's outcome.
  Json only_payload() {
    const auto emitted = app->emitted();
    EXPECT_EQ(triggered_count(*app), 1u);
    if (emitted.empty()) return nullptr;
    EXPECT_EQ(emitted[0].event, "guard-triggered");
    return emitted[0].payload;
  }
  static size_t triggered_count(RecordingApp& a) {
    size_t n = 0;
    for (const auto& e : a.emitted()) n += e.event == "guard-triggered";
    return n;
  }
  // The "guard-alarm-step" payloads so far, by step.
  std::map<std::string, Json> steps() {
    std::map<std::string, Json> out;
    for (const auto& e : app->emitted()) {
      if (e.event == "guard-alarm-step") out[e.payload.at("step")] = e.payload;
    }
    return out;
  }
  std::vector<ScriptedRunner::Call> email_calls() {
    std::vector<ScriptedRunner::Call> out;
    for (auto& c : runner.calls_copy())
      if (c.args.at(0).ends_with("send_email.py")) out.push_back(c);
    return out;
  }
  void place_email_script() { test::write_bytes(home.app_dir() / "send_email.py", "#\n"); }
};

// The default photo folder is the user's Pictures folder + "Lidward" on every system (the test
// home's; on Windows the known folder, which the fixture moves into the test home).
std::string pictures_lidward(const TempHome& home) {
  return test::utf8(home.root() / "Pictures" / "Lidward") + profile::path_separator();
}

TEST_F(AlarmFixture, NoSettingsFileMeansDefaults) {
  EXPECT_EQ(profile::default_photo_folder(), pictures_lidward(home));
  trigger_alarm(app, platform);
  const auto payload = only_payload();
  const std::string path = payload.at("photo_path");
  EXPECT_TRUE(path.starts_with(pictures_lidward(home) + "intruder_")) << path;
  EXPECT_FALSE(payload.contains("photo_fallback")) << payload.dump();
  EXPECT_TRUE(path.ends_with(".bmp"));
  EXPECT_EQ(payload.at("photo"), photo_data_url(path, test::read_bytes(to_path(path))));
  EXPECT_TRUE(payload.at("photo").get<std::string>().starts_with("data:image/bmp;base64,Qk"));
  ASSERT_TRUE(eventually([&] { return station.kinds().size() == 4; }));
  auto kinds = station.kinds();
  EXPECT_EQ(kinds.front(), "lock");
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"beep", "beep", "beep", "lock"}));
  EXPECT_TRUE(email_calls().empty());
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "trigger_alarm: photo_path=" + path);
}

TEST_F(AlarmFixture, InvalidSettingsFileMeansDefaults) {
  test::write_bytes(home.app_dir() / "config.json", "{\"alarmSound\": ");
  trigger_alarm(app, platform);
  const std::string path = only_payload().at("photo_path");
  EXPECT_TRUE(path.starts_with(pictures_lidward(home) + "intruder_")) << path;
  ASSERT_TRUE(eventually([&] { return station.kinds().size() == 4; }));
}

TEST_F(AlarmFixture, WebcamPhotoOrderOfLogLinesAndJpegPayload) {
  write_config({{"photoSavePath", photos() + "/"}, {"alarmSound", false}});
  runner.answer = [](const ScriptedRunner::Call& c) {
    test::write_bytes(to_path(c.args.at(1)), "\xff\xd8jpeg");
    return exited(0);
  };
  trigger_alarm(app, platform);
  const auto payload = only_payload();
  const std::string path = payload.at("photo_path");
  const std::string prefix = photos() + "/intruder_";
  ASSERT_TRUE(path.starts_with(prefix)) << path;
  EXPECT_TRUE(std::regex_match(path.substr(prefix.size()), std::regex(R"(\d{8}_\d{6}\.jpg)")))
      << path;
  EXPECT_EQ(payload.at("photo"), "data:image/jpeg;base64," + base64_encode("\xff\xd8jpeg"));
  const auto lines = home.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("capture_webcam: python="));
  EXPECT_EQ(lines[1], "webcam photo saved: " + path);
  EXPECT_EQ(lines[2], "trigger_alarm: photo_path=" + path);
}

// The screen in memory is evidence enough for the lock to come at once: before the webcam, the
// event and the beeps, which run behind it.
TEST_F(AlarmFixture, TheLockComesOnceTheScreenIsCapturedAndTheBeepsRunBehindIt) {
  write_config({});
  std::atomic<bool> locked_before_webcam_ended{false};
  runner.answer = [&](const ScriptedRunner::Call& c) {
    if (!c.args.at(0).ends_with("webcam_capture.py")) return exited(0);
    // The webcam runs beside the lock, which does not wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    locked_before_webcam_ended = station.kinds() == std::vector<std::string>{"lock"};
    return exited(1, "ERROR: Cannot open webcam");
  };
  trigger_alarm(app, platform);
  ASSERT_TRUE(eventually([&] { return station.kinds().size() == 4; }));
  const auto effects = station.effects();
  EXPECT_EQ(effects.front().first, "lock");
  EXPECT_TRUE(locked_before_webcam_ended.load());
  EXPECT_GE(effects.back().second - effects[1].second, std::chrono::milliseconds(1000));
}

// A webcam that does not answer does not hold the lock back; the photo is the screen as it was
// at the intrusion, and the keyboard and the pointer are let go before the locker needs them.
TEST_F(AlarmFixture, HangingWebcamDoesNotHoldTheLockBackAndThePhotoIsTheIntrusionsScreen) {
  write_config({{"alarmSound", false}});
  std::mutex mu;
  std::vector<std::string> order;
  struct NotingWorkstation final : Workstation {
    std::function<void(std::string)> note;
    void beep() override {}
    Result<void> lock() override {
      note("lock");
      return success();
    }
    Result<std::string> lock_method() override { return std::string("noting locker"); }
  } locker;
  locker.note = [&](std::string s) {
    std::lock_guard l(mu);
    order.push_back(std::move(s));
  };
  runner.answer = [&](const ScriptedRunner::Call& c) {
    if (!c.args.at(0).ends_with("webcam_capture.py")) return exited(0);
    screen.set_uniform(6, 2, 255, 255, 255);  // what the screen shows later
    // Far beyond the lock's limit, still within the script's.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    locker.note("webcam ended");
    return exited(1, "ERROR: Cannot open webcam");
  };
  app->on_keyboard = [&](bool hold) { locker.note(hold ? "hold keyboard" : "release keyboard"); };
  app->on_pointer = [&](bool hold) { locker.note(hold ? "hold pointer" : "release pointer"); };
  app->on_yield = [&] { locker.note("yield"); };
  const auto start = Clock::now();
  trigger_alarm(app, with_workstation(locker));
  EXPECT_EQ(order, (std::vector<std::string>{"yield", "release keyboard", "release pointer",
                                             "lock", "webcam ended"}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000));
  const std::string path = only_payload().at("photo_path");
  ASSERT_TRUE(path.ends_with(".bmp")) << path;
  const std::string bmp = test::read_bytes(to_path(path));
  ASSERT_GT(bmp.size(), 57u);
  EXPECT_EQ(static_cast<unsigned char>(bmp[54]), 0u);  // blue of the first pixel: not the later white
}

// A photo folder that cannot take the photo does not cost the evidence: it goes to a folder of
// ours, the event and the alarm screen's line say where, the log says why, and it is e-mailed.
struct FolderCase {
  const char* name;
  std::function<std::string(const TempHome&)> setting;
};

const FolderCase kUnusableFolders[] = {
    {"a file holds its name",
     [](const TempHome& h) {
       test::write_bytes(h.root() / "plain-file", "x");
       return test::utf8(h.root() / "plain-file" / "sub");
     }},
    // It would land wherever the program was started.
    {"a relative path", [](const TempHome&) { return std::string("photos"); }},
#ifdef _WIN32
    {"a drive that is not there", [](const TempHome&) { return test::missing_drive() + "photos"; }},
#else
    {"nothing can be made there", [](const TempHome&) { return std::string("/proc/no-such/x"); }},
#endif
};

TEST_F(AlarmFixture, PhotoFolderFailureKeepsThePhotoInOursAndSaysWhere) {
  place_email_script();
  for (const FolderCase& c : kUnusableFolders) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    fs::remove(home.app_dir() / "debug.log");
    const std::string setting = c.setting(home);
    write_config({{"photoSavePath", setting},
                  {"photoSendEmail", true},
                  {"emailAddress", "owner@example.com"},
                  {"alarmSound", false},
                  {"lockWindows", false}});
    const size_t mails = email_calls().size();
    trigger_alarm(app, platform);
    const Json payload = only_payload();
    const std::string path = payload.at("photo_path");
    EXPECT_EQ(to_path(path).parent_path(), home.app_dir() / kFallbackPhotoFolder) << path;
    EXPECT_TRUE(fs::exists(to_path(path)));
    EXPECT_EQ(payload.at("photo"), photo_data_url(path, test::read_bytes(to_path(path))));
    const Json& fallback = payload.at("photo_fallback");
    const std::string folder = photo_folder(setting).value_or(setting);
    EXPECT_EQ(fallback.at("folder"), folder);
    const std::string reason = fallback.at("reason");
    EXPECT_FALSE(reason.empty());
    ASSERT_TRUE(eventually([&] { return steps().size() == 3; }));
    const std::string said = steps().at("photo").at("text");
    EXPECT_TRUE(said.starts_with("照片文件夹无法使用（")) << said;
    EXPECT_TRUE(said.ends_with("），照片已改存到: " + path)) << said;
    EXPECT_FALSE(fs::exists(home.root() / "photos"));
    const auto lines = home.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "the photo folder " + folder + " cannot take the photo (" +
                            reason + "); it is saved in " + path),
              lines.end())
        << home.log();
    ASSERT_TRUE(eventually([&] { return email_calls().size() == mails + 1; }));
    EXPECT_EQ(email_calls().back().args.at(2), path);
  }
}

#ifdef _WIN32
// A photo folder stored as "E:\\" (the old default) keeps working where that drive is there.
TEST_F(AlarmFixture, AStoredDriveRootKeepsWorkingWhereTheDriveIsThere) {
  if ((GetLogicalDrives() & (1u << ('E' - 'A'))) ||
      GetFileAttributesW(L"E:\\") != INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "E: is this machine's own drive";
  }
  const fs::path folder = home.root() / "drive-e";
  fs::create_directories(folder);
  test::TempDrive drive('E', folder.wstring());
  ASSERT_TRUE(drive.ok()) << "no E: could be made";
  write_config({{"photoSavePath", "E:\\"}, {"alarmSound", false}, {"lockWindows", false}});
  trigger_alarm(app, platform);
  const Json payload = only_payload();
  const std::string path = payload.at("photo_path");
  EXPECT_TRUE(path.starts_with("E:\\intruder_")) << path;
  EXPECT_FALSE(payload.contains("photo_fallback")) << payload.dump().substr(0, 200);
  EXPECT_TRUE(fs::exists(folder / to_path(path).filename()));
}
#endif

TEST_F(AlarmFixture, NeitherPhotoFolderMeansNoPhotoAndNoEmail) {
  test::write_bytes(home.root() / "plain-file", "x");
  test::write_bytes(home.app_dir() / kFallbackPhotoFolder, "a file where our folder would be");
  place_email_script();
  write_config({{"photoSavePath", from_path(home.root() / "plain-file" / "sub")},
                {"photoSendEmail", true},
                {"emailAddress", "owner@example.com"},
                {"alarmSound", false},
                {"lockWindows", true}});
  trigger_alarm(app, platform);
  const auto payload = only_payload();
  // The page must be able to tell "no photo" from "the photo of the last alarm".
  EXPECT_EQ(payload, Json({{"photo_path", ""}, {"photo", nullptr}}));
  EXPECT_EQ(home.log_lines().back(), "trigger_alarm: photo_path=");
  EXPECT_EQ(station.kinds(), (std::vector<std::string>{"lock"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(email_calls().empty());
}

TEST_F(AlarmFixture, WebcamResultThatIsNoFileGivesWayToTheScreenAndIsStillEmailed) {
  place_email_script();
  write_config({{"photoSendEmail", true}, {"emailAddress", "owner@example.com"},
                {"alarmSound", false}, {"lockWindows", false}});
  runner.answer = [](const ScriptedRunner::Call& c) {
    if (c.args.at(0).ends_with("webcam_capture.py")) fs::create_directories(to_path(c.args.at(1)));
    return exited(0);
  };
  trigger_alarm(app, platform);
  const auto payload = only_payload();
  const std::string path = payload.at("photo_path");
  EXPECT_TRUE(path.ends_with(".bmp"));
  EXPECT_TRUE(payload.contains("photo"));
  ASSERT_TRUE(eventually([&] { return !email_calls().empty(); }));
  const auto call = email_calls().at(0);
  ASSERT_EQ(call.args.size(), 4u);
  EXPECT_EQ(call.args[1], "owner@example.com");
  EXPECT_EQ(call.args[2], path);
  EXPECT_TRUE(std::regex_match(call.args[3], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(eventually([&] { return home.log().find("Email sent successfully") != std::string::npos; }));
  EXPECT_TRUE(station.kinds().empty());
}

TEST_F(AlarmFixture, EmailNeedsANonEmptyAddress) {
  place_email_script();
  struct Case {
    nlohmann::ordered_json config;
    bool emailed;
  } cases[] = {
      {{{"photoSendEmail", true}, {"emailAddress", ""}}, false},
      {{{"photoSendEmail", false}, {"emailAddress", "owner@example.com"}}, false},
      {{{"photoSendEmail", true}, {"emailAddress", " "}}, true},  // not trimmed
  };
  for (auto& c : cases) {
    runner.calls.clear();
    c.config["alarmSound"] = false;
    c.config["lockWindows"] = false;
    write_config(c.config);
    trigger_alarm(app, platform);
    if (c.emailed) {
      ASSERT_TRUE(eventually([&] { return !email_calls().empty(); }));
      EXPECT_EQ(email_calls().at(0).args.at(1), c.config["emailAddress"].get<std::string>());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(email_calls().empty()) << c.config.dump();
    }
  }
  EXPECT_TRUE(eventually([&] { return home.log().find("Sending email to  ...") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return home.log().find("Email sent successfully") != std::string::npos; }));
}

// "照片存本地" off: the photo waits in a private folder of ours until the e-mail has it (or, without
// e-mail, until the page has it), never in the photo folder.
TEST_F(AlarmFixture, PhotosNotKeptLocallyLeaveOnceTheyHaveBeenUsed) {
  place_email_script();
  struct Case {
    const char* name;
    bool email;
    int email_exit;    // of send_email.py
    bool photo_stays;  // in the private folder, as the only copy left
  } cases[] = {
      {"NoEmail", false, 0, false},
      {"EmailSent", true, 0, false},
      // No outbox in this fixture: a mail that cannot go keeps its photo.
      {"EmailFailedAndCannotWait", true, 1, true},
  };
  // Set once: an e-mail thread may still be on its way out of the runner when the next case
  // starts.
  std::atomic<int> email_exit{0};
  runner.answer = [&](const ScriptedRunner::Call& call) {
    if (call.args.at(0).ends_with("webcam_capture.py")) return exited(1, "no camera");
    return exited(email_exit.load(), "smtp down");
  };
  const fs::path private_dir = home.app_dir() / "private_photos";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    email_exit = c.email_exit;
    auto recorder = std::make_shared<RecordingApp>();
    write_config({{"photoSaveLocal", false}, {"photoSendEmail", c.email},
                  {"emailAddress", "owner@example.com"}, {"alarmSound", false},
                  {"lockWindows", false}});
    trigger_alarm(recorder, platform);
    const auto emitted = recorder->emitted();
    ASSERT_FALSE(emitted.empty());
    ASSERT_EQ(emitted[0].event, "guard-triggered");
    const std::string path = emitted[0].payload.at("photo_path");
    EXPECT_EQ(to_path(path).parent_path(), private_dir) << path;
    EXPECT_TRUE(emitted[0].payload.at("photo").get<std::string>().starts_with("data:image/bmp;"));
    // The e-mail step's outcome is the last thing its thread says before it lets the photo go.
    const auto email_told = [&] {
      for (const auto& e : recorder->emitted()) {
        if (e.event == "guard-alarm-step" && e.payload.at("step") == "email") return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually(email_told));
    if (c.photo_stays) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(fs::exists(to_path(path)));
    } else {
      EXPECT_TRUE(eventually([&] { return !fs::exists(to_path(path)); }));
    }
    EXPECT_FALSE(fs::exists(to_path(photos()))) << "nothing in the photo folder";
  }
}

TEST_F(AlarmFixture, SoundAndLockAsConfigured) {
  struct Case {
    bool sound, lock;
    std::vector<std::string> effects;
  } cases[] = {
      {false, false, {}},
      {true, false, {"beep", "beep", "beep"}},
      {false, true, {"lock"}},
  };
  for (auto& c : cases) {
    RecordingWorkstation fresh;
    write_config({{"alarmSound", c.sound}, {"lockWindows", c.lock}});
    trigger_alarm(app, with_workstation(fresh));
    if (!c.effects.empty()) {
      ASSERT_TRUE(eventually([&] { return fresh.kinds().size() == c.effects.size(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.sound ? 100 : 1200));
    EXPECT_EQ(fresh.kinds(), c.effects) << c.sound << c.lock;
  }
}

TEST_F(AlarmFixture, ALockThatFailsIsLoggedWithItsReason) {
  class NoLocker final : public Workstation {
   public:
    void beep() override {}
    Result<void> lock() override { return fail("no session locker answered"); }
    Result<std::string> lock_method() override { return fail("no session locker found"); }
  } station_without_locker;
  write_config({{"alarmSound", false}});
  trigger_alarm(app, with_workstation(station_without_locker));
  const std::vector<std::string> lines = home.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "trigger_alarm: the session was not locked: no session locker answered"),
            lines.end());
}

TEST_F(AlarmFixture, EmitFailureDoesNotStopTheSequence) {
  class RefusingApp final : public shell::App {
   public:
    bool emit(std::string_view, const Json&) override { return false; }
    std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
    Result<void> create_tray(shell::TrayConfig) override { return fail("no"); }
    [[noreturn]] void exit(int) override { std::abort(); }
    shell::StateRegistry& state() override { return states; }
    Result<void> hold_keyboard(bool) override { return fail("no"); }
    Result<void> set_tray_state(const shell::TrayState&) override { return fail("no tray state yet"); }
    Result<void> notify(std::string_view, std::string_view) override {
      return fail("no notifications yet");
    }
    bool tray_available() override { return true; }
    shell::StateRegistry states;
  };
  write_config({{"alarmSound", false}});
  trigger_alarm(std::make_shared<RefusingApp>(), platform);
  EXPECT_EQ(station.kinds(), (std::vector<std::string>{"lock"}));
}

// Whatever escapes the work (an allocation failure, say) ends it with a log line, at the entry
// of the alarm sequence or of its thread; the process lives on.
TEST_F(AlarmFixture, AnExceptionEndsItsWorkWithALogLineNotTheProcess) {
  class BeepThrows final : public Workstation {
   public:
    void beep() override { throw std::bad_alloc(); }
    Result<void> lock() override {
      locked = true;
      return success();
    }
    Result<std::string> lock_method() override { return std::string("locker"); }
    std::atomic<bool> locked{false};
  };
  struct Case {
    const char* name;
    nlohmann::ordered_json config;
    const char* throwing_script;  // the runner throws when asked to run this one
    const char* line;
    bool sequence_went_on;  // the event and the lock came
  } cases[] = {
      // The photo step runs on its own thread: what it throws costs the photo, not the lock.
      {"PhotoStep", {}, "webcam_capture.py", "photo step ended by an exception: std::bad_alloc",
       true},
      {"EmailThread",
       {{"alarmSound", false}, {"photoSendEmail", true}, {"emailAddress", "owner@example.com"}},
       "send_email.py", "e-mail thread ended by an exception: std::bad_alloc", true},
      {"SoundThread", {}, "", "alarm sound thread ended by an exception: std::bad_alloc", true},
  };
  place_email_script();
  // Ports outlive the threads that use them, as the program's do: a case's sound thread may still
  // be on its way out when the case ends.
  static BeepThrows stations[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.app_dir() / "debug.log");
    auto recorder = std::make_shared<RecordingApp>();
    BeepThrows& station_that_throws = stations[i];
    station_that_throws.locked = false;
    const std::string throwing = c.throwing_script;
    runner.answer = [throwing](const ScriptedRunner::Call& call) {
      if (!throwing.empty() && call.args.at(0).ends_with(throwing)) throw std::bad_alloc();
      return exited(1, "no camera");
    };
    write_config(c.config);
    trigger_alarm(recorder, with_workstation(station_that_throws));
    EXPECT_TRUE(eventually([&] { return home.log().find(c.line) != std::string::npos; }))
        << home.log();
    EXPECT_EQ(triggered_count(*recorder), c.sequence_went_on ? 1u : 0u);
    EXPECT_EQ(station_that_throws.locked.load(), c.sequence_went_on);
  }
}

#ifndef _WIN32
// The page gets the photo as the screen was captured: the saved file is not read back for it.
TEST_F(AlarmFixture, PlantedLinksAreNeitherFollowedNorReplaced) {
  write_config({{"alarmSound", false}, {"lockWindows", false}});
  // Each name the screenshot may be given in the next half minute leads to /dev/null.
  fs::create_directories(photos());
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t < now + 30; ++t) {
    std::tm tm{};
    ASSERT_NE(::localtime_r(&t, &tm), nullptr);
    char stamp[32];
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm), 0u);
    fs::create_symlink("/dev/null", fs::path(photos()) / ("intruder_" + std::string(stamp) + ".bmp"));
  }
  trigger_alarm(app, platform);
  const auto payload = only_payload();
  const std::string path = payload.at("photo_path");
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
  EXPECT_TRUE(path.ends_with("_1.bmp")) << path;
  Result<Bytes> captured = capture_screen(screen);
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(payload.at("photo"), photo_data_url(path, *captured));
  EXPECT_EQ(test::read_bytes(path), captured->view());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif

// Every step's outcome reaches the alarm screen, after "guard-triggered", with its reason.
TEST_F(AlarmFixture, EachStepTellsItsOutcome) {
  place_email_script();
  class NoLocker final : public Workstation {
   public:
    void beep() override {}
    Result<void> lock() override { return fail("no session locker answered"); }
    Result<std::string> lock_method() override { return fail("none"); }
  } no_locker;
  // A photo folder that cannot take the photo, and no folder of ours for it either.
  test::write_bytes(home.root() / "plain-file", "x");
  const std::string unusable = from_path(home.root() / "plain-file" / "sub");
  test::write_bytes(home.app_dir() / kFallbackPhotoFolder, "a file where our folder would be");
  struct Case {
    const char* name;
    nlohmann::ordered_json config;
    bool locker;
    int email_exit;
    // state, the start of the owner's text, and the raw words beneath ("" for none)
    std::map<std::string, std::array<std::string, 3>> want;
  } cases[] = {
      {"all well",
       {{"photoSendEmail", true}, {"emailAddress", "owner@example.com"}},
       true, 0,
       {{"photo", {"ok", "照片已保存: " + photos(), ""}},
        {"email", {"ok", "邮件已发送到 owner@example.com", ""}},
        {"lock", {"ok", "屏幕已锁定", ""}}}},
      {"all off",
       {{"lockWindows", false}},
       true, 0,
       {{"photo", {"ok", "照片已保存: ", ""}},
        {"email", {"off", "未开启邮件通知", ""}},
        {"lock", {"off", "未开启锁屏", ""}}}},
      {"no photo, no locker",
       {{"photoSavePath", unusable}, {"photoSendEmail", true}, {"emailAddress", "o@example.com"}},
       false, 0,
       {{"photo", {"failed", "未能保存照片：", "Not a directory"}},
        {"email", {"failed", "邮件未能发送：没有照片可发送", ""}},
        {"lock", {"failed", "无法锁定屏幕：没有能锁屏的程序响应", "no session locker answered"}}}},
      {"no recipient",
       {{"photoSendEmail", true}, {"emailAddress", ""}, {"lockWindows", false}},
       true, 0,
       {{"photo", {"ok", "照片已保存: ", ""}},
        {"email", {"failed", "邮件未能发送：未设置收件邮箱", ""}},
        {"lock", {"off", "未开启锁屏", ""}}}},
      // Without an outbox a failed e-mail can only be reported.
      {"mail refused",
       {{"photoSendEmail", true}, {"emailAddress", "owner@example.com"}, {"lockWindows", false}},
       true, 1,
       {{"photo", {"ok", "照片已保存: ", ""}},
        {"email", {"failed", "邮件未能发送：邮件服务器拒绝登录", "Email send failed: 535 refused"}},
        {"lock", {"off", "未开启锁屏", ""}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    nlohmann::ordered_json config = c.config;
    config["alarmSound"] = false;
    write_config(config);
    runner.answer = [&c](const ScriptedRunner::Call& call) {
      if (call.args.at(0).ends_with("webcam_capture.py")) return exited(1, "no camera");
      return exited(c.email_exit, "535 refused");
    };
    trigger_alarm(app, c.locker ? platform : with_workstation(no_locker));
    ASSERT_TRUE(eventually([&] { return steps().size() == 3; }));
    EXPECT_EQ(app->emitted().at(0).event, "guard-triggered");
    for (const auto& [step, want] : c.want) {
      const Json got = steps().at(step);
      EXPECT_EQ(got.at("state"), want[0]) << step;
      EXPECT_TRUE(got.at("text").get<std::string>().starts_with(want[1])) << got.dump();
      if (want[2].empty()) {
        EXPECT_FALSE(got.contains("detail")) << got.dump();
      } else {
        EXPECT_NE(got.value("detail", "").find(want[2]), std::string::npos) << got.dump();
      }
    }
  }
}

// A failed alarm e-mail waits in the outbox, and the alarm screen says so.
TEST_F(AlarmFixture, AFailedEmailIsQueued) {
  place_email_script();
  write_config({{"photoSendEmail", true}, {"emailAddress", "owner@example.com"},
                {"alarmSound", false}, {"lockWindows", false}});
  runner.answer = [](const ScriptedRunner::Call& call) {
    if (call.args.at(0).ends_with("webcam_capture.py")) return exited(1, "no camera");
    return exited(1, "Network is unreachable");
  };
  VirtualClock clock;
  ScriptLimits limits;
  limits.outbox = std::make_shared<Outbox>(home.root() / "outbox", runner, clock, limits.email);
  trigger_alarm(app, platform, limits);
  ASSERT_TRUE(eventually([&] { return steps().count("email") == 1; }));
  EXPECT_EQ(steps().at("email"),
            Json({{"step", "email"},
                  {"state", "queued"},
                  {"text", "邮件未能发送，已放入待发队列稍后重试：网络不通，连不上邮件服务器，请检查网络"},
                  {"detail", "Email send failed: Network is unreachable"}}));
  EXPECT_EQ(limits.outbox->status().at("waiting"), 1);
  limits.outbox->stop();
  EXPECT_TRUE(clock.advance(std::chrono::seconds(10)));
  EXPECT_EQ(clock.enrolled(), 0u);
}

// Before a suspend the machine waits: the screen alone (no webcam), the lock and the event, the
// e-mail into the outbox for after the resume, and only then may it sleep. The step lines open
// with what fired.
TEST_F(AlarmFixture, BeforeASuspendTheScreenAloneThenTheMachineMaySleep) {
  place_email_script();
  write_config({{"photoSendEmail", true},
                {"emailAddress", "owner@example.com"},
                {"alarmSound", false},
                {"lockWindows", true}});
  VirtualClock clock;
  ScriptLimits limits;
  limits.outbox = std::make_shared<Outbox>(home.root() / "outbox", runner, clock, limits.email);
  std::atomic<int> secured{0};
  std::vector<std::string> effects_then;
  size_t triggered_then = 0;
  AlarmCause cause;
  cause.trigger = "系统即将休眠（合盖或睡眠），触发警报！";
  cause.before_sleep = true;
  cause.secured = [&] {
    if (secured++ == 0) {
      effects_then = station.kinds();
      triggered_then = triggered_count(*app);
    }
  };
  trigger_alarm(app, platform, limits, 0, {}, cause);
  EXPECT_EQ(secured.load(), 1);
  EXPECT_EQ(effects_then, std::vector<std::string>{"lock"});
  EXPECT_EQ(triggered_then, 1u);
  EXPECT_TRUE(runner.calls_copy().empty()) << "neither the webcam nor the mail ran";
  EXPECT_TRUE(only_payload().at("photo_path").get<std::string>().ends_with(".bmp"));
  const auto emitted = app->emitted();
  ASSERT_GE(emitted.size(), 2u);
  EXPECT_EQ(
      emitted[1].payload,
      Json({{"step", "trigger"}, {"state", "alarm"}, {"text", "触发原因：" + cause.trigger}}));
  EXPECT_EQ(steps().at("email").at("state"), "queued");
  EXPECT_EQ(limits.outbox->status().at("waiting"), 1);
  limits.outbox->stop();
  EXPECT_TRUE(clock.advance(std::chrono::seconds(10)));
  EXPECT_EQ(clock.enrolled(), 0u);
}

// An alarm that ends by an exception still lets the machine sleep.
TEST_F(AlarmFixture, AnAlarmThatThrowsStillLetsTheMachineSleep) {
  class LockThrows final : public Workstation {
   public:
    void beep() override {}
    Result<void> lock() override { throw std::bad_alloc(); }
    Result<std::string> lock_method() override { return std::string("locker"); }
  };
  static LockThrows station_that_throws;  // outlives the photo thread, as the program's ports do
  write_config({{"alarmSound", false}, {"lockWindows", true}});
  std::atomic<int> secured{0};
  AlarmCause cause;
  cause.before_sleep = true;
  cause.secured = [&] { ++secured; };
  trigger_alarm(app, with_workstation(station_that_throws), {}, 0, {}, cause);
  EXPECT_EQ(secured.load(), 1);
  EXPECT_EQ(triggered_count(*app), 0u);
  EXPECT_NE(home.log().find("trigger_alarm ended by an exception"), std::string::npos)
      << home.log();
  // The photo step goes on on its own thread; its last word is the photo's file.
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.root() / "photos", ec)) {
      if (e.path().extension() == ".bmp") return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace lidward
