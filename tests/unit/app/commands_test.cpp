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

TEST_F(CoreTest, GetConfigAnswersTheDefaultsOnAFreshInstallation) {
  auto out = invoke("get_config");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, to_json(GuardConfig::defaults()));
  EXPECT_EQ(out.value.size(), 11u);
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
  EXPECT_EQ(log_text(), "");
}

TEST_F(CoreTest, SaveGuardConfigLogsReplacesAndWrites) {
  GuardConfig c = GuardConfig::defaults();
  c.alarmSound = false;
  c.lockWindows = true;
  c.sensitivity = 12;
  c.photoSavePath = "/照片/";
  auto out = invoke("save_guard_config", Json{{"config", page_config(c)}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(log_messages(), std::vector<std::string>{
                                "save_guard_config called: alarm_sound=false, lock_windows=true"});
  EXPECT_EQ(state_config(), c);
  auto loaded = load_config(secrets_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(invoke("get_config").value, page_config(c));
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
  };
  for (const auto& [key, text] : bad) {
    Json cfg = base;
    const Json value = Json::parse(text);
    cfg[key] = value;
    auto out = invoke("save_guard_config", Json{{"config", cfg}});
    EXPECT_FALSE(out.ok) << key << " = " << value.dump();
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
  c.sensitivity = 9;
  auto out = invoke("save_guard_config", Json{{"config", page_config(c)}});
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(state_config(), c);
}

TEST_F(CoreTest, DisarmWithoutPasswordWhileOneIsStoredIsWrongPassword) {
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "1234";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  ARMED.store(true);
  for (const Json& args :
       {Json::object(), Json{{"password", nullptr}}, Json{{"password", "123"}}}) {
    auto out = invoke("disarm_guard", args);
    EXPECT_FALSE(out.ok) << args.dump();
    EXPECT_EQ(out.error, "密码错误") << args.dump();
    EXPECT_TRUE(ARMED.load());
  }
  EXPECT_EQ(log_text(), "");
  auto out = invoke("disarm_guard", Json{{"password", "1234"}});
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_FALSE(ARMED.load());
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
    const fs::path p = root_ / "照片" / k.name;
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
  const std::string missing = utf8(root_ / "没有.jpg");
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
  EXPECT_EQ(fresh.value, to_json(SmtpConfig::defaults()));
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

TEST(CloseWindowDeathTest, ClearsArmedAndExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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
        ARMED.store(true);
        (void)app->invoke("close_window", Json::object());
        std::fprintf(stderr, "returned\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "exit sink 0 armed=0");
}

}  // namespace
}  // namespace lidward::coretest
