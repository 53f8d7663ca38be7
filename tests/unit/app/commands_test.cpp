// The ten page commands through the shell's dispatch, as the page calls them.
#include <gtest/gtest.h>

#include "guard/arming.h"
#include "settings/json.h"
#include "settings/store.h"
#include "support/base64.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

Json page_config(const GuardConfig& c) { return to_json(c); }

// get_config's answer while not armed: the record and whether it has a password.
Json answered(const GuardConfig& c) {
  Json j = to_json(c);
  j["passwordSet"] = !c.disarmPassword.empty();
  return j;
}

const std::string kSettingsLocked = "布防中不能修改设置，请先撤防";
const std::string kExitLocked = "布防中不能退出，请先撤防";

TEST_F(CoreTest, GetConfigAnswersTheDefaultsOnAFreshInstallation) {
  auto out = invoke("get_config");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, answered(GuardConfig::defaults()));
  EXPECT_EQ(out.value.size(), 14u);
  EXPECT_EQ(out.value["passwordSet"], false);
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
  EXPECT_EQ(log_text(), "");
}

TEST_F(CoreTest, SaveGuardConfigLogsReplacesAndWrites) {
  GuardConfig c = GuardConfig::defaults();
  c.alarmSound = false;
  c.lockWindows = true;
  c.sensitivity = 5;
#ifdef _WIN32
  c.photoSavePath = "D:\\照片\\";
#else
  c.photoSavePath = "/照片/";
#endif
  auto out = invoke("save_guard_config", Json{{"config", page_config(c)}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(log_messages(), std::vector<std::string>{
                                "save_guard_config called: alarm_sound=false, lock_windows=true"});
  EXPECT_EQ(state_config(), c);
  auto loaded = load_config(secrets_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(invoke("get_config").value, answered(c));
}

TEST_F(CoreTest, SaveGuardConfigLogLineShowsBothValues) {
  struct Case {
    bool sound, lock;
    const char* line;
  } cases[] = {
      {true, false, "save_guard_config called: alarm_sound=true, lock_windows=false"},
      {false, false, "save_guard_config called: alarm_sound=false, lock_windows=false"},
      {true, true, "save_guard_config called: alarm_sound=true, lock_windows=true"},
  };
  for (const Case& k : cases) {
    GuardConfig c = GuardConfig::defaults();
    c.alarmSound = k.sound;
    c.lockWindows = k.lock;
    ASSERT_TRUE(invoke("save_guard_config", Json{{"config", page_config(c)}}).ok);
    EXPECT_EQ(log_messages().back(), k.line);
  }
}

// A page or a script from before the lid and power switches leaves them as stored; one that
// names them sets them.
TEST_F(CoreTest, SaveGuardConfigWithoutTheSwitchesKeepsTheStoredOnes) {
  GuardConfig off = GuardConfig::defaults();
  off.alarmOnLidClose = false;
  off.alarmOnUnplug = false;
  ASSERT_TRUE(invoke("save_guard_config", Json{{"config", page_config(off)}}).ok);
  struct Case {
    const char* name;
    std::vector<const char*> dropped;
    bool lid, unplug;  // after the save
  } cases[] = {
      {"both left out", {"alarmOnLidClose", "alarmOnUnplug"}, false, false},
      {"the lid left out", {"alarmOnLidClose"}, false, true},
      {"both given", {}, true, true},
      {"the power left out", {"alarmOnUnplug"}, true, true},
  };
  for (const Case& k : cases) {
    Json cfg = page_config(GuardConfig::defaults());  // both on
    cfg["sensitivity"] = 4;
    for (const char* key : k.dropped) cfg.erase(key);
    ASSERT_TRUE(invoke("save_guard_config", Json{{"config", cfg}}).ok) << k.name;
    EXPECT_EQ(state_config().sensitivity, 4u) << k.name;
    EXPECT_EQ(state_config().alarmOnLidClose, k.lid) << k.name;
    EXPECT_EQ(state_config().alarmOnUnplug, k.unplug) << k.name;
    auto loaded = load_config(secrets_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, state_config()) << k.name;
  }
}

TEST_F(CoreTest, SaveGuardConfigWithoutLockWindowsIsRejectedBeforeTheBody) {
  Json cfg = page_config(GuardConfig::defaults());
  cfg["alarmSound"] = false;
  cfg.erase("lockWindows");
  auto out = invoke("save_guard_config", Json{{"config", cfg}});
  ASSERT_FALSE(out.ok);
  EXPECT_NE(out.error.find("save_guard_config"), std::string::npos) << out.error;
  EXPECT_NE(out.error.find("`config`"), std::string::npos) << out.error;
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(state_config(), GuardConfig::defaults());
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
}

TEST_F(CoreTest, SaveGuardConfigWithUnacceptableConfigValuesIsRejected) {
  const Json base = page_config(GuardConfig::defaults());
  // As the page's text arrives: parsed, so 256 is an unsigned number.
  const std::pair<const char*, const char*> bad[] = {
      {"sensitivity", "-1"},     {"sensitivity", "1.5"},   {"disarmMode", "256"},
      {"alarmSound", "\"yes\""}, {"emailAddress", "null"},
      // Numbers the page never offers, as a hand-edited file's are judged.
      {"sensitivity", "12"},     {"sensitivity", "0"},     {"pwWindowSecs", "0"},
      {"pwWindowSecs", "6"},     {"disarmMode", "3"},
  };
  for (const auto& [key, text] : bad) {
    Json cfg = base;
    const Json value = Json::parse(text);
    cfg[key] = value;
    auto out = invoke("save_guard_config", Json{{"config", cfg}});
    EXPECT_FALSE(out.ok) << key << " = " << value.dump();
    // Refused, not saved as a default: the answer names the key and promises nothing else.
    EXPECT_NE(out.error.find(key), std::string::npos) << out.error;
    EXPECT_EQ(out.error.find("default"), std::string::npos) << out.error;
  }
  EXPECT_FALSE(invoke("save_guard_config", Json{{"config", Json::array()}}).ok);
  EXPECT_FALSE(invoke("save_guard_config", Json::object()).ok);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(state_config(), GuardConfig::defaults());
}

TEST_F(CoreTest, PoisonedLockFailsGetAndSaveAndChangesNothing) {
  poison();
  auto got = invoke("get_config");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, kPoisonedLock);

  GuardConfig c = GuardConfig::defaults();
  c.alarmSound = false;
  auto saved = invoke("save_guard_config", Json{{"config", page_config(c)}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error, kPoisonedLock);
  // The line comes before the lock is tried; the file is never touched.
  EXPECT_EQ(log_messages(), std::vector<std::string>{
                                "save_guard_config called: alarm_sound=false, lock_windows=true"});
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
  EXPECT_EQ(invoke("get_config").error, kPoisonedLock);
}

TEST_F(CoreTest, SaveGuardConfigWriteFailureReplacesStateAndReportsTheText) {
  write_bytes(root_ / "appdata" / "lidward", "a file where the folder should be");
  GuardConfig c = GuardConfig::defaults();
  c.sensitivity = 4;
  auto out = invoke("save_guard_config", Json{{"config", page_config(c)}});
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(state_config(), c);
}

TEST_F(CoreTest, DisarmWithoutPasswordWhileOneIsStoredIsWrongPassword) {
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "1234";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  set_armed("1234");
  for (const Json& args :
       {Json::object(), Json{{"password", nullptr}}, Json{{"password", "123"}}}) {
    ASSERT_TRUE(time_.advance(kLongestDisarmWait));  // past the wait a wrong try leaves
    auto out = invoke("disarm_guard", args);
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_EQ(out.error, "密码错误") << args.dump();
    EXPECT_TRUE(ARMED.load());
  }
  EXPECT_EQ(log_text(), "");
  ASSERT_TRUE(time_.advance(kLongestDisarmWait));
  auto out = invoke("disarm_guard", Json{{"password", "1234"}});
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_FALSE(ARMED.load());
}

// What the page learns of the password: never the password in force while armed with one.
TEST_F(CoreTest, GetConfigHidesThePasswordWhileArmedWithOne) {
  struct Case {
    const char* name;
    const char* held;                       // the settings' password
    std::optional<std::string> armed_with;  // none: not armed
    const char* shown;
    bool set;
  } cases[] = {
      {"not armed, none", "", std::nullopt, "", false},
      {"not armed, one", "pw", std::nullopt, "pw", true},
      {"armed with it", "pw", "pw", "", true},
      {"armed without one", "", "", "", false},
      {"armed without, one saved since", "pw", "", "pw", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GuardConfig c = GuardConfig::defaults();
    c.sensitivity = 5;
    c.disarmPassword = k.held;
    start(c);
    if (k.armed_with) set_armed(*k.armed_with);
    auto out = invoke("get_config");
    ASSERT_TRUE(out.ok) << out.error;
    c.disarmPassword = k.shown;
    Json expected = to_json(c);
    expected["passwordSet"] = k.set;
    EXPECT_EQ(out.value, expected);
    EXPECT_EQ(state_config().disarmPassword, k.held);  // only the answer is blanked
    set_disarmed();
  }
}

TEST_F(CoreTest, SettingsSavesAreRefusedWhileArmedWithAPassword) {
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "pw";
  start(c);
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  const std::string file_before = read_bytes(app_dir() / "config.json");
  set_armed("pw");

  GuardConfig changed = c;
  changed.disarmPassword = "";
  changed.alarmSound = false;
  auto guard = invoke("save_guard_config", Json{{"config", page_config(changed)}});
  EXPECT_FALSE(guard.ok);
  EXPECT_EQ(guard.error, kSettingsLocked);
  auto smtp = invoke("save_smtp_config", Json{{"smtpUser", "a@163.com"}, {"smtpPass", "X"}});
  EXPECT_FALSE(smtp.ok);
  EXPECT_EQ(smtp.error, kSettingsLocked);

  EXPECT_EQ(state_config(), c);
  EXPECT_EQ(read_bytes(app_dir() / "config.json"), file_before);
  EXPECT_FALSE(fs::exists(app_dir() / "smtp_config.json"));
  EXPECT_EQ(log_text().find("save_"), std::string::npos) << log_text();
  EXPECT_TRUE(ARMED.load());

  // Malformed arguments are still named as such.
  EXPECT_NE(invoke("save_smtp_config", Json{{"smtpUser", "u"}}).error.find("`smtpPass`"),
            std::string::npos);

  ASSERT_TRUE(invoke("disarm_guard", Json{{"password", "pw"}}).ok);
  EXPECT_TRUE(invoke("save_guard_config", Json{{"config", page_config(changed)}}).ok);
  EXPECT_TRUE(invoke("save_smtp_config", Json{{"smtpUser", "a@163.com"}, {"smtpPass", "X"}}).ok);
  EXPECT_EQ(state_config(), changed);
}

TEST_F(CoreTest, SettingsSavesGoThroughWhileArmedWithoutAPassword) {
  set_armed("");
  GuardConfig c = GuardConfig::defaults();
  c.sensitivity = 4;
  EXPECT_TRUE(invoke("save_guard_config", Json{{"config", page_config(c)}}).ok);
  EXPECT_TRUE(invoke("save_smtp_config", Json{{"smtpUser", "a@163.com"}, {"smtpPass", "X"}}).ok);
  EXPECT_EQ(state_config(), c);
}

// A damaged or since-changed settings file does not change what disarms an armed guard.
TEST_F(CoreTest, DisarmWhileArmedChecksThePasswordOfTheArming) {
  struct Case {
    const char* name;
    std::function<void()> file;
  } cases[] = {
      {"damaged", [this] { write_bytes(app_dir() / "config.json", "{ not json"); }},
      {"a folder",
       [this] {
         fs::remove_all(app_dir() / "config.json");
         fs::create_directories(app_dir() / "config.json");
       }},
      {"without a password",
       [this] {
         fs::remove_all(app_dir() / "config.json");
         ASSERT_TRUE(write_guard_config(GuardConfig::defaults(), secrets_).ok());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set_armed("geheim");
    k.file();
    for (const Json& args : {Json::object(), Json{{"password", ""}}, Json{{"password", "x"}}}) {
      ASSERT_TRUE(time_.advance(kLongestDisarmWait));  // past the wait a wrong try leaves
      auto out = invoke("disarm_guard", args);
      EXPECT_FALSE(out.ok) << args.dump();
      EXPECT_EQ(out.error, "密码错误");
    }
    EXPECT_TRUE(ARMED.load());
    EXPECT_EQ(invoke("get_config").value["passwordSet"], true);
    ASSERT_TRUE(time_.advance(kLongestDisarmWait));
    EXPECT_TRUE(invoke("disarm_guard", Json{{"password", "geheim"}}).ok);
    EXPECT_FALSE(ARMED.load());
  }
  // Not armed: the password is never kept beyond the disarm.
  EXPECT_FALSE(armed_with_password());
  EXPECT_EQ(log_text().find("geheim"), std::string::npos);
}

TEST_F(CoreTest, GetArmedStatusLogsOneLinePerCallAndAnswersTheFlag) {
  EXPECT_EQ(invoke("get_armed_status").value, false);
  ARMED.store(true);
  EXPECT_EQ(invoke("get_armed_status").value, true);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"get_armed_status called", "get_armed_status called"}));
}

TEST_F(CoreTest, ShowPhotoAnswersTheDataUrlOfImagesOnly) {
  const std::string jpeg("\xff\xd8\xff\x00photo", 9);
  const std::string refused = "不是照片文件 (BMP 或 JPEG): ";
  struct Case {
    const char* name;
    std::string content;
    std::string expected;  // the data URL, or the refusal's text before the path
    bool ok = true;
  } cases[] = {
      {"a.jpg", jpeg, "data:image/jpeg;base64," + base64_encode(jpeg)},
      {"b.JPG", jpeg, "data:image/bmp;base64," + base64_encode(jpeg)},
      {"c.bmp", "BM", "data:image/bmp;base64,Qk0="},
      {"d.jpeg", "BMx", "data:image/bmp;base64,Qk14"},
      {"e.bmp", jpeg, "data:image/bmp;base64," + base64_encode(jpeg)},
      {"empty.jpg", "", refused, false},
      {"f.jpg", "x", refused, false},
      {"g.jpg", "\xff\xd8", refused, false},
      {"h.bmp", "bm lower case", refused, false},
      {"config.json", "{\"disarmPassword\": \"dpapi:xyz\"}", refused, false},
      {"id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----", refused, false},
  };
  for (const Case& k : cases) {
    const fs::path p = root_ / to_path("照片") / k.name;
    write_bytes(p, k.content);
    auto out = invoke("show_photo", Json{{"path", utf8(p)}});
    EXPECT_EQ(out.ok, k.ok) << k.name << ": " << out.error;
    if (k.ok) {
      EXPECT_EQ(out.value, k.expected) << k.name;
    } else {
      EXPECT_EQ(out.error, k.expected + utf8(p)) << k.name;
    }
  }
}

TEST_F(CoreTest, ShowPhotoFailures) {
  const std::string missing = utf8(root_ / to_path("没有.jpg"));
  auto out = invoke("show_photo", Json{{"path", missing}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "照片文件不存在: " + missing);

  // Exists but cannot be read: the operating system's text, not the missing-file one.
  auto folder = invoke("show_photo", Json{{"path", utf8(root_)}});
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.error.find("照片文件不存在"), std::string::npos) << folder.error;
  EXPECT_FALSE(folder.error.empty());
}

TEST_F(CoreTest, SmtpSettingsRoundTripAndAnEmptyCodeKeepsTheStoredOne) {
  auto fresh = invoke("get_smtp_config");
  ASSERT_TRUE(fresh.ok) << fresh.error;
  Json defaults = to_json(SmtpConfig::defaults());
  defaults["smtpHost"] = kDefaultSmtpHost;
  defaults["smtpPort"] = 465;
  defaults["smtpPassSet"] = false;
  EXPECT_EQ(fresh.value, defaults);
  ASSERT_TRUE(
      invoke("save_smtp_config", Json{{"smtpUser", "a@163.com"}, {"smtpPass", "AUTH1"}}).ok);
  auto kept = invoke("save_smtp_config", Json{{"smtpUser", "b@163.com"}, {"smtpPass", ""}});
  ASSERT_TRUE(kept.ok) << kept.error;
  auto got = invoke("get_smtp_config").value;
  EXPECT_EQ(got["smtp_user"], "b@163.com");
  EXPECT_EQ(got["smtp_pass"], "AUTH1");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"save_smtp_config called: user=a@163.com",
                                                      "save_smtp_config called: user=b@163.com"}));
  EXPECT_EQ(log_text().find("AUTH1"), std::string::npos);
}

// Armed with a password, the page shows that a code is stored but not the code.
TEST_F(CoreTest, TheMailCodeStaysOffThePageWhileArmedWithAPassword) {
  ASSERT_TRUE(
      invoke("save_smtp_config", Json{{"smtpUser", "a@163.com"}, {"smtpPass", "AUTH1"}}).ok);
  struct Case {
    const char* password;
    const char* code_seen;
  } cases[] = {{"pw", ""}, {"", "AUTH1"}};
  for (const auto& c : cases) {
    set_armed(c.password);
    auto got = invoke("get_smtp_config");
    set_disarmed();
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value["smtp_pass"], c.code_seen) << c.password;
    EXPECT_EQ(got.value["smtpPassSet"], true);
  }
  EXPECT_EQ(invoke("get_smtp_config").value["smtp_pass"], "AUTH1");
}

TEST_F(CoreTest, GetSmtpConfigPassesTheReadersFailureOn) {
  write_bytes(app_dir() / "smtp_config.json", "{\"smtp_user\": ");
  auto out = invoke("get_smtp_config");
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
}

TEST_F(CoreTest, OpenFileHandsThePathToTheOpener) {
  const std::string target = "https://example.com/?a=1&b=$(id);x";
  auto out = invoke("open_file", Json{{"path", target}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(effects(), (std::vector<Json>{Json{{"effect", "open"}, {"path", target}}}));
}

TEST_F(CoreTest, UnknownAndMistypedCommandsAreRejectedWithNothingDone) {
  struct Case {
    const char* name;
    Json args;
    const char* mentioned;
  } cases[] = {
      {"Get_Config", Json::object(), "command Get_Config not found"},
      {"GET_ARMED_STATUS", Json::object(), "command GET_ARMED_STATUS not found"},
      {"get_armed_status ", Json::object(), "not found"},
      {"", Json::object(), "not found"},
      {"show_photo", Json::object(), "`path`"},
      {"show_photo", Json{{"path", 3}}, "`path`"},
      {"open_file", Json{{"path", nullptr}}, "`path`"},
      {"save_smtp_config", Json{{"smtpUser", "u"}}, "`smtpPass`"},
      {"save_smtp_config", Json{{"smtpUser", true}, {"smtpPass", "p"}}, "`smtpUser`"},
      {"disarm_guard", Json{{"password", 1234}}, "`password`"},
      {"save_guard_config", Json{{"config", "x"}}, "`config`"},
  };
  ARMED.store(true);
  for (const Case& k : cases) {
    auto out = invoke(k.name, k.args);
    EXPECT_FALSE(out.ok) << k.name;
    EXPECT_NE(out.error.find(k.mentioned), std::string::npos) << k.name << ": " << out.error;
  }
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(effects().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(ARMED.load());
  EXPECT_FALSE(fs::exists(app_dir()));
}

TEST_F(CoreTest, CommandsIgnoreKeysTheyDoNotTake) {
  EXPECT_TRUE(invoke("get_config", Json{{"extra", 1}}).ok);
}

// Armed with a password, only a disarm leads out; otherwise close_window clears ARMED and ends
// the process with 0.
TEST(CloseWindowDeathTest, ExitsUnlessArmedWithAPassword) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::optional<std::string> armed_with;
    int code;
    const char* says;
  } cases[] = {
      {"not armed", std::nullopt, 0, "exit sink 0 armed=0"},
      {"armed without a password", "", 0, "exit sink 0 armed=0"},
      {"armed with a password", "pw", 3, "refused: 布防中不能退出，请先撤防 armed=1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(
        {
          shell::Application a;
          a.context = app_context();
          a.states->manage(std::make_shared<SharedAppState>(AppState{GuardConfig::defaults()}));
          InertPorts inert;
          const Platform platform = inert.complete({});
          a.handler = [platform](const shell::Invocation& inv) {
            return handle_command(inv, platform, guard::Options{});
          };
          shell::headless::Sinks sinks;
          sinks.exit = [](int code) {
            std::fprintf(stderr, "exit sink %d armed=%d\n", code, ARMED.load() ? 1 : 0);
          };
          auto app = std::make_shared<shell::headless::HeadlessApp>(std::move(a), sinks);
          if (k.armed_with) set_armed(*k.armed_with);
          auto out = app->invoke("close_window", Json::object());
          std::fprintf(stderr, "refused: %s armed=%d\n", out.error.c_str(), ARMED.load() ? 1 : 0);
          std::exit(3);
        },
        ::testing::ExitedWithCode(k.code), k.says);
  }
}

}  // namespace
}  // namespace lidward::coretest
