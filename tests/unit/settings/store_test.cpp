// The settings files: written form, loading rules, the protected password, the sender-settings
// merge and atomic replacement.
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#endif

#include "platform/fake/fake_secrets.h"
#include "settings/config.h"
#include "settings/json.h"
#include "settings/store.h"
#include "support/base64.h"
#include "harness/temp_home.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// Points APPDATA into a temporary folder, so the store's functions, which take no path, read and
// write there and not in the real settings. The folder does not exist until a test writes
// something.
class Store : public ::testing::Test {
 protected:
  // Must run before any store call. dir_ repeats by hand the path that the store derives from
  // APPDATA.
  void SetUp() override {
    env_.set("APPDATA", test::utf8(tmp_.path() / "appdata"));
    dir_ = tmp_.path() / "appdata" / "lidward";
  }

  fs::path file(const char* name) const { return dir_ / name; }

  // Lists everything in the folder, so a leftover temporary file or an unexpected log shows up.
  // Sorted because directory_iterator gives no fixed order.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(test::utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Its numbers lie within the ranges load_config accepts (1-5, 1-2 and 1-5); otherwise a round
  // trip would bring back defaults and not compare equal. golden_config.json is the written form
  // of this record, so the two must change together.
  static GuardConfig sample() {
    GuardConfig c = GuardConfig::defaults();
    c.autoActivate = true;
    c.photoSaveLocal = false;
    c.photoSavePath = "D:\\入侵照片\\2024/";
    c.photoSendEmail = true;
    c.emailAddress = "owner@example.com";
    c.sensitivity = 5;
    c.alarmSound = false;
    c.lockWindows = true;
    // Empty, so the written file holds no sealed text and can be compared byte for byte.
    c.disarmPassword = "";
    c.disarmMode = 2;
    c.pwWindowSecs = 4;
    c.alarmOnLidClose = false;
    return c;
  }

  test::TempDir tmp_;
  test::ScopedEnv env_;
  fs::path dir_;
  // Stands in for the system's secret store and can be told to fail with set_failing.
  FakeSecretStore secrets_;
};

TEST_F(Store, WrittenFormMatchesTheGoldenFileByteForByte) {
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  const std::string golden = read_bytes(fs::path(LIDWARD_SOURCE_DIR) / "tests" / "unit" /
                                        "settings" / "golden_config.json");
  // An empty golden file would otherwise match an empty written one.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_bytes(file("config.json")), golden);
}

TEST_F(Store, ChineseTextRoundTripsUnescaped) {
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  const std::string text = read_bytes(file("config.json"));
  EXPECT_NE(text.find("入侵照片"), std::string::npos);
  Result<GuardConfig> back = load_config(secrets_);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, sample());
}

TEST_F(Store, RoundTripWithEveryKindOfText) {
  GuardConfig c = sample();
  // Covers the characters that need escaping, a slash and DEL that do not, and an emoji outside
  // the 16-bit range.
  c.emailAddress = "quote\" backslash\\ slash/ tab\t nl\n ctl\x01 del\x7f 😀";
  // Not empty, so this record also passes through seal and unseal, with quotes and non-ASCII text
  // inside.
  c.disarmPassword = "pass \"word\" 密码";
  // 1 here and 5 for pwWindowSecs are the two ends of the accepted range.
  c.sensitivity = 1;
  c.disarmMode = 2;
  c.pwWindowSecs = 5;
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  Result<GuardConfig> back = load_config(secrets_);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

// A number outside what the page offers would make a threshold that never or always fires: the
// file's value gives way to the default, with a line in the log.
TEST_F(Store, NumbersThePageNeverOffersLoadAsTheDefault) {
  // Each range has rows outside it and a row on its edge. For sensitivity, 0 and 7 become 3, while
  // 5 stays 5 and logs nothing.
  struct Case {
    const char* key;
    uint64_t stored;
    uint64_t loaded;
    const char* line;  // "" when nothing is said
  } cases[] = {
      {"sensitivity", 214748371, 3,
       "config.json: sensitivity 214748371 is outside 1-5; the default 3 applies"},
      {"sensitivity", 7, 3, "config.json: sensitivity 7 is outside 1-5; the default 3 applies"},
      {"sensitivity", 0, 3, "config.json: sensitivity 0 is outside 1-5; the default 3 applies"},
      {"sensitivity", 5, 5, ""},
      {"pwWindowSecs", 0, 3, "config.json: pwWindowSecs 0 is outside 1-5; the default 3 applies"},
      {"pwWindowSecs", 255, 3,
       "config.json: pwWindowSecs 255 is outside 1-5; the default 3 applies"},
      {"pwWindowSecs", 1, 1, ""},
      {"disarmMode", 3, 1, "config.json: disarmMode 3 is outside 1-2; the default 1 applies"},
      {"disarmMode", 0, 1, "config.json: disarmMode 0 is outside 1-2; the default 1 applies"},
      {"disarmMode", 2, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
    // Each row starts without a log, so a line written for an earlier row cannot satisfy this one.
    // Removing a file that is not there is no error.
    fs::remove(file("debug.log"));
    Json j = to_json(sample());
    // The number is put into the JSON directly, so the file holds it exactly as the row gives it.
    j[c.key] = c.stored;
    write_bytes(file("config.json"), settings_text(j));
    Result<GuardConfig> r = load_config(secrets_);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json back = to_json(*r);
    // Going back through to_json lets the row pick its field by key, whatever the width of the
    // member behind it.
    EXPECT_EQ(back[c.key].get<uint64_t>(), c.loaded);
    const std::string log = read_bytes(file("debug.log"));
    if (*c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      // A value that is accepted must leave the log untouched.
      EXPECT_EQ(log, "");
    }
  }
}

// out is the text expected between the quotes of the written string.
struct Escape {
  std::string in;
  std::string out;
};

TEST(SettingsText, EscapesOnlyWhatJsonRequires) {
  const std::vector<Escape> table = {
      {"\"", "\\\""},   {"\\", "\\\\"},   {"/", "/"},    {"\n", "\\n"},       {"\r", "\\r"},
      {"\t", "\\t"},    {"\b", "\\b"},    {"\f", "\\f"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"}, {"照片", "照片"}, {"😀", "😀"},    {"<>&'", "<>&'"},
  };
  for (const Escape& e : table) {
    Json j = Json::object();
    j["k"] = e.in;
    // This also fixes the layout: two spaces of indentation and no newline after the closing
    // brace.
    EXPECT_EQ(settings_text(j), "{\n  \"k\": \"" + e.out + "\"\n}") << e.out;
  }
}

// The order is that of the record, not of the alphabet, and the port is a number without quotes.
TEST(SettingsText, SenderRecordInItsOrder) {
  SmtpConfig c;
  c.smtp_user = "me@163.com";
  c.smtp_pass = "code";
  c.smtp_host = "smtp.example.com";
  c.smtp_port = 587;
  EXPECT_EQ(settings_text(to_json(c)),
            "{\n  \"smtp_user\": \"me@163.com\",\n  \"smtp_pass\": \"code\",\n"
            "  \"smtp_host\": \"smtp.example.com\",\n  \"smtp_port\": 587\n}");
}

// to_json leaves the password in clear; sealing is the work of write_guard_config. Saving this
// result directly would put the password on disk as it stands.
TEST(ToJson, CompactInRecordOrderWithPlainPassword) {
  GuardConfig c = GuardConfig::defaults();
  c.photoSavePath = "/p/";
  c.disarmPassword = "pw";
  EXPECT_EQ(
      to_json(c).dump(),
      R"({"autoActivate":false,"photoSaveLocal":true,"photoSavePath":"/p/","photoSendEmail":false,)"
      R"("emailAddress":"","sensitivity":3,"alarmSound":true,"lockWindows":true,)"
      R"("disarmPassword":"pw","disarmMode":1,"pwWindowSecs":3,"alarmOnLidClose":true,)"
      R"("alarmOnUnplug":true})");
}

// A missing file is not an error, unlike one that is there but cannot be read or understood.
TEST_F(Store, AbsentFilesGiveTheDefaultsAndCreateNothing) {
  Result<GuardConfig> g = load_config(secrets_);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(*g, GuardConfig::defaults());
  Result<SmtpConfig> s = load_smtp_config();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->smtp_user, "");
  EXPECT_EQ(s->smtp_pass, "");
  EXPECT_EQ(s->smtp_host, kDefaultSmtpHost);
  EXPECT_EQ(s->smtp_port, 465);
  // Checks the parent of the settings folder, so even an empty folder made while loading would be
  // noticed.
  EXPECT_FALSE(fs::exists(tmp_.path() / "appdata"));
}

// Spelled out as literals, so a changed default has to be changed here too. The photo folder is
// only required not to be empty.
TEST_F(Store, DefaultRecord) {
  const GuardConfig d = GuardConfig::defaults();
  EXPECT_FALSE(d.autoActivate);
  EXPECT_TRUE(d.photoSaveLocal);
  EXPECT_FALSE(d.photoSavePath.empty());
  EXPECT_FALSE(d.photoSendEmail);
  EXPECT_EQ(d.emailAddress, "");
  EXPECT_EQ(d.sensitivity, 3u);
  EXPECT_TRUE(d.alarmSound);
  EXPECT_TRUE(d.lockWindows);
  EXPECT_EQ(d.disarmPassword, "");
  EXPECT_EQ(d.disarmMode, 1);
  EXPECT_EQ(d.pwWindowSecs, 3);
  EXPECT_TRUE(d.alarmOnLidClose);
  EXPECT_TRUE(d.alarmOnUnplug);
}

// load_config reports the failure, while load_config_or_defaults turns it into the default record.
// Neither may repair or replace the file, so the user's text is still there to be corrected. The
// last text is sound JSON that lacks only autoActivate.
TEST_F(Store, InvalidFilesFailAndAreLeftAlone) {
  const std::vector<std::string> bad = {
      "{", "\xEF\xBB\xBF{}", "not json", std::string("{\"autoActivate\": \"\xFF\"}"),
      R"({"photoSaveLocal": true, "photoSendEmail": false, "emailAddress": "", "sensitivity": 3,
          "alarmSound": true, "lockWindows": true})"};
  for (const std::string& text : bad) {
    write_bytes(file("config.json"), text);
    Result<GuardConfig> r = load_config(secrets_);
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_EQ(load_config_or_defaults(secrets_), GuardConfig::defaults()) << text;
    EXPECT_EQ(read_bytes(file("config.json")), text);
  }
}

TEST_F(Store, UnreadableFileGivesTheSystemText) {
  fs::create_directories(file("config.json"));  // a folder where the file should be
  Result<GuardConfig> r = load_config(secrets_);
  ASSERT_FALSE(r.ok());
  // The wording depends on the system, so only its presence is checked.
  EXPECT_FALSE(r.error().empty());
}

#ifndef _WIN32
// Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does here,
// so a plain open would hang the test.
TEST_F(Store, PipeInPlaceOfTheFileFailsInsteadOfBlocking) {
  fs::create_directories(file("config.json").parent_path());
  ASSERT_EQ(mkfifo(file("config.json").c_str(), 0600), 0);
  Result<GuardConfig> r = load_config(secrets_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
}
#endif

TEST_F(Store, PasswordIsWrittenProtected) {
  GuardConfig c = sample();
  c.disarmPassword = "s3cret-密码";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  const std::string text = read_bytes(file("config.json"));
  // The ASCII and the Chinese part are searched for separately, so neither may appear in clear.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("密码"), std::string::npos);
  Result<Json> j = parse_strict_json(text);
  ASSERT_TRUE(j.ok()) << j.error();
  const std::string stored = (*j)["disarmPassword"].get<std::string>();
  EXPECT_TRUE(stored.starts_with(kSecretPrefix)) << stored;
  // What follows the prefix must be base64, since the sealed bytes are binary and could not stand
  // in a JSON string.
  EXPECT_TRUE(base64_decode(stored.substr(std::string(kSecretPrefix).size())).ok());

  Result<GuardConfig> back = load_config(secrets_);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->disarmPassword, "s3cret-密码");
}

// Only a value that starts with exactly kSecretPrefix is unsealed. The last two values resemble it
// but differ in length or case, so they count as passwords typed in by hand.
TEST_F(Store, PlainAndEmptyPasswordsAreTakenUnchanged) {
  for (const std::string pw : {"plain-pw", "", "lwsec", "LWSEC1:abc"}) {
    Json j = to_json(sample());
    j["disarmPassword"] = pw;
    write_bytes(file("config.json"), settings_text(j));
    Result<GuardConfig> r = load_config(secrets_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->disarmPassword, pw);
  }
  // And the empty password is written empty, not sealed.
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  EXPECT_NE(read_bytes(file("config.json")).find("\"disarmPassword\": \"\","), std::string::npos);
}

// The values fail at different stages: text that is not base64, base64 of bytes that were never
// sealed, a prefix with nothing after it, and a sealed value with one character changed.
TEST_F(Store, UndecryptablePasswordMakesTheFileInvalid) {
  GuardConfig c = sample();
  c.disarmPassword = "pw";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  Json j = *parse_strict_json(read_bytes(file("config.json")));
  const std::string good = j["disarmPassword"].get<std::string>();
  std::string flipped = good;
  // Ten characters into the base64, past the prefix, so the value is still taken for a sealed one.
  const size_t at = std::string(kSecretPrefix).size() + 10;
  // Swapping to A or B always changes the character and keeps the base64 valid, so the refusal has
  // to come from the secret store.
  flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {std::string(kSecretPrefix) + "!!not base64!!",
                                 std::string(kSecretPrefix) + base64_encode("random bytes"),
                                 std::string(kSecretPrefix), flipped}) {
    j["disarmPassword"] = bad;
    write_bytes(file("config.json"), settings_text(j));
    Result<GuardConfig> r = load_config(secrets_);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().starts_with("disarmPassword cannot be decrypted: ")) << r.error();
    // The whole record falls back to the defaults, not just the password.
    EXPECT_EQ(load_config_or_defaults(secrets_), GuardConfig::defaults());
  }
}

TEST_F(Store, SealFailureWritesNothing) {
  // A good file goes first, so that there is something a failed write could damage.
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  const std::string before = read_bytes(file("config.json"));
  secrets_.set_failing(true);
  GuardConfig c = sample();
  c.disarmPassword = "never-in-clear";
  Result<void> r = write_guard_config(c, secrets_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("secret store unavailable"), std::string::npos) << r.error();
  EXPECT_EQ(read_bytes(file("config.json")), before);
  // No temporary file may remain either, since it could hold the password in clear.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

// A file occupies the folder's name, so creating the folder fails for both kinds of settings. The
// file must survive the attempt.
TEST_F(Store, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  write_bytes(tmp_.path() / "appdata" / "lidward", "a file where the folder should be");
  Result<void> g = write_guard_config(sample(), secrets_);
  ASSERT_FALSE(g.ok());
  EXPECT_FALSE(g.error().empty());
  Result<void> s = save_smtp_settings("u", "p");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_EQ(read_bytes(tmp_.path() / "appdata" / "lidward"), "a file where the folder should be");
}

// None of a, b and c exists beforehand, so the whole chain has to be created.
TEST_F(Store, CreatesMissingParentFolders) {
  env_.set("APPDATA", test::utf8(tmp_.path() / "a" / "b" / "c"));
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "a" / "b" / "c" / "lidward" / "config.json"));
}

TEST_F(Store, RewritesLeaveNoTemporaryFiles) {
  for (int i = 0; i < 5; ++i) {
    GuardConfig c = sample();
    // Runs from 0 to 4. Writing does not check the range, so 0 is stored as it is; the last value,
    // 4, is one that load_config accepts.
    c.sensitivity = static_cast<uint32_t>(i);
    ASSERT_TRUE(write_guard_config(c, secrets_).ok());
    ASSERT_TRUE(save_smtp_settings("u" + std::to_string(i), "p").ok());
  }
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"config.json", "smtp_config.json"}));
  EXPECT_EQ(load_config(secrets_)->sensitivity, 4u);
}

#ifndef _WIN32
// A write cut short by the file-size limit (which binds root too): the old file stays whole.
TEST_F(Store, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  ASSERT_TRUE(save_smtp_settings("user", "pass").ok());
  const std::string guard_before = read_bytes(file("config.json"));
  const std::string smtp_before = read_bytes(file("smtp_config.json"));

  GuardConfig bigger = sample();
  // Makes the record far larger than the 64 bytes allowed below, so the write must stop partway.
  bigger.emailAddress = std::string(4096, 'x');
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // code under test can report.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are kept and checked only after the limit is back. A failed ASSERT here would
  // return early and leave the limit and the handler in place for the tests that follow.
  Result<void> g = write_guard_config(bigger, secrets_);
  Result<void> s = save_smtp_settings(std::string(4096, 'u'), "p");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(g.ok());
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read_bytes(file("config.json")), guard_before);
  EXPECT_EQ(read_bytes(file("smtp_config.json")), smtp_before);
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"config.json", "smtp_config.json"}));
}

TEST_F(Store, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  // Root could write despite the permissions set below, so the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  ASSERT_TRUE(write_guard_config(sample(), secrets_).ok());
  const std::string before = read_bytes(file("config.json"));
  // Taking write permission from the folder stops new entries, not writes to the existing file. A
  // write in place would succeed here; the expected failure depends on the new content going to a
  // new file first.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  GuardConfig c = sample();
  c.sensitivity = 1;
  Result<void> r = write_guard_config(c, secrets_);
  // Restored before the checks, so the temporary folder can be cleaned up whatever they find.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(read_bytes(file("config.json")), before);
}

TEST_F(Store, SenderFileIsOwnerOnly) {
  ASSERT_TRUE(save_smtp_settings("user", "code").ok());
  // Masking with perms::all leaves the nine ordinary permission bits, which must come to 0600.
  EXPECT_EQ(fs::status(file("smtp_config.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Also when it replaces a file that was readable by others.
  fs::permissions(file("smtp_config.json"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Both fields are empty, so the values stay the same, yet the file is still rewritten and gets
  // its narrow permissions back.
  ASSERT_TRUE(save_smtp_settings("", "").ok());
  EXPECT_EQ(fs::status(file("smtp_config.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

// Saving the sender fields merges them into whatever record is there: an empty field keeps
// the stored value, a file that cannot be read starts from the defaults, and the result is
// always written whole, in record order (unknown keys dropped).
TEST_F(Store, SenderSaveMergesIntoTheStoredRecord) {
  auto record = [](std::string user, std::string pass, std::string host, uint16_t port) {
    SmtpConfig c;
    c.smtp_user = std::move(user);
    c.smtp_pass = std::move(pass);
    c.smtp_host = std::move(host);
    c.smtp_port = port;
    return c;
  };
  const SmtpConfig defaults = SmtpConfig::defaults();
  // One save: the file before it, the two fields as typed in, and the record expected afterwards.
  struct Row {
    const char* name;
    std::optional<std::string> before;  // the file's text, or no file
    const char* user;
    const char* pass;
    SmtpConfig want;
  } rows[] = {
      {"code alone changes only the code",
       R"({"smtp_user": "old@163.com", "smtp_pass": "old", "smtp_host": "mail.example.org", "smtp_port": 25})",
       "", "new-code", record("old@163.com", "new-code", "mail.example.org", 25)},
      {"user alone changes only the user", R"({"smtp_user": "old", "smtp_pass": "code"})", "new",
       "", record("new", "code", defaults.smtp_host, defaults.smtp_port)},
      {"both empty rewrite the previous content",
       "{\"smtp_port\": 2525, \"smtp_pass\": \"c\", \"extra\": 1,\n\"smtp_user\": \"u\"}", "", "",
       record("u", "c", defaults.smtp_host, 2525)},
      {"both empty without a file give the default record", std::nullopt, "", "", defaults},
      {"a broken file starts from the defaults", "{broken", "", "code",
       record(defaults.smtp_user, "code", defaults.smtp_host, defaults.smtp_port)},
      {"a record without its user starts from the defaults",
       R"({"smtp_pass": "p", "smtp_host": "h", "smtp_port": 1})", "", "code",
       record(defaults.smtp_user, "code", defaults.smtp_host, defaults.smtp_port)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No row may inherit the file of the row before it; a row without a text really starts with no
    // file.
    fs::remove(file("smtp_config.json"));
    if (row.before) write_bytes(file("smtp_config.json"), *row.before);
    ASSERT_TRUE(save_smtp_settings(row.user, row.pass).ok());
    Result<SmtpConfig> r = load_smtp_config();
    ASSERT_TRUE(r.ok()) << r.error();
    // In the last row the stored p, h and port 1 are all given up: a record without its user does
    // not load, so nothing of it is merged.
    EXPECT_EQ(*r, row.want);
    // Comparing bytes as well shows what loading would hide: that the extra key is gone and the
    // keys are back in record order.
    EXPECT_EQ(read_bytes(file("smtp_config.json")), settings_text(to_json(row.want)));
  }
}

// Unlike disarmPassword, this value is not sealed; a prefix or base64 here would be sent as the
// password itself.
TEST_F(Store, SenderCodeStaysPlainJson) {
  // The e-mail script reads the file as it stands.
  ASSERT_TRUE(save_smtp_settings("me", "auth-code").ok());
  EXPECT_NE(read_bytes(file("smtp_config.json")).find("\"smtp_pass\": \"auth-code\""),
            std::string::npos);
}

// The paths are worked out anew on each call. A cached path would keep pointing at the first
// folder, and the fixture could not give each test its own.
TEST_F(Store, PathsFollowTheEnvironmentAtEveryCall) {
  EXPECT_EQ(config_path(), tmp_.path() / "appdata" / "lidward" / "config.json");
  env_.set("APPDATA", test::utf8(tmp_.path() / "other"));
  EXPECT_EQ(config_path(), tmp_.path() / "other" / "lidward" / "config.json");
  EXPECT_EQ(smtp_config_path(), tmp_.path() / "other" / "lidward" / "smtp_config.json");
}

}  // namespace
}  // namespace lidward
