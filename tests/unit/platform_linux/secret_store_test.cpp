// LinuxSecretStore: secretbox sealing, the per-user key file, and never hanging on a session
// bus that has no keyring (or does not answer at all).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret_store_linux.h"
#include "settings/config.h"
#include "settings/json.h"
#include "settings/store.h"
#include "unit/platform_linux/secret_service_mock.h"
#include "harness/temp_home.h"

// Handed to posix_spawn below, so the bus daemon inherits the test's environment.
extern char** environ;

namespace lidward {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// Includes the setuid, setgid and sticky bits. A path that cannot be read gives 0, which fails a
// comparison with 0600 or 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A unix socket that accepts connections at the kernel level and never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(const fs::path& path) {
    // Non-blocking, so that someone_connected() can accept until nothing is pending and then
    // return.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    p.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // With a listen backlog the kernel completes a connect without any accept, so the client gets
    // through and then waits for a reply.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(fd_, 16) == 0;
  }
  ~SilentSocket() {
    for (int c : accepted_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  // Whether anybody connected since the last call.
  bool someone_connected() {
    bool any = false;
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      // Kept open until the destructor, since closing it would show the client an ended connection
      // instead of silence.
      accepted_.push_back(c);
      any = true;
    }
    return any;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::vector<int> accepted_;
};

// A private session bus (no keyring on it), ended by its PID.
class PrivateBus {
 public:
  // On any failure address_ stays empty, which the tests take as the sign to skip.
  PrivateBus() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the daemon; the dup2 below gives it
    // just the write end, as standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Without forking, the spawned PID stays that of the daemon, which the destructor relies on.
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session",       "--nofork",
                          "--nopidfile",          "--print-address", nullptr};
    const int rc =
        posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must be closed before reading, or the loop below would never see the end of the pipe if the
    // daemon exits without printing an address.
    close(out[1]);
    if (rc != 0) {
      // posix_spawn may leave any value here when it fails, and the destructor would signal it.
      pid_ = -1;
      close(out[0]);
      return;
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~PrivateBus() {
    // The check matters because kill() with -1 would signal every process the user may signal. The
    // wait then reaps the daemon.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Points the data, home and settings folders into a temporary directory and starts without a bus
// address; tests that want a bus set one themselves.
class LinuxSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", test::utf8(tmp_.path() / "data"));
    env_.set("HOME", test::utf8(tmp_.path() / "home"));
    env_.set("APPDATA", test::utf8(tmp_.path() / "appdata"));
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
    key_ = tmp_.path() / "data" / "lidward" / "secret.key";
  }

  test::TempDir tmp_;
  test::ScopedEnv env_;
  fs::path key_;
};

TEST_F(LinuxSecrets, SealsAndUnseals) {
  LinuxSecretStore store;
  for (const std::string& plain :
       {std::string("pw 密码 \"quoted\""), std::string(), std::string(1000, 'x')}) {
    Result<std::string> sealed = store.seal(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // A 24-byte nonce and a 16-byte tag come on top of the text, so an empty text seals to 40
    // bytes and the 1000 letters to 1040.
    EXPECT_EQ(sealed->size(), 24 + 16 + plain.size());
    // find() with an empty string always succeeds at 0, so the check would fail for the empty
    // text.
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    Result<std::string> back = store.unseal(*sealed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, plain);
  }
  // A fresh nonce every time.
  EXPECT_NE(*store.seal("same"), *store.seal("same"));
}

TEST_F(LinuxSecrets, KeyFileIsCreatedOnFirstSealOwnerOnly) {
  {
    LinuxSecretStore store;
    // 64 bytes is more than the 40-byte minimum, so the missing key is what must be reported, not
    // the length.
    Result<std::string> r = store.unseal(std::string(64, '\0'));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("no key"), std::string::npos) << r.error();
  }
  // Unsealing must not create a key: a new one could not open anything sealed earlier.
  EXPECT_FALSE(fs::exists(key_));
  LinuxSecretStore store;
  ASSERT_TRUE(store.seal("pw").ok());
  ASSERT_EQ(LinuxSecretStore::key_file_path().value(), key_);
  EXPECT_EQ(fs::file_size(key_), 32u);
  EXPECT_EQ(mode_of(key_), 0600u);
  EXPECT_EQ(mode_of(key_.parent_path()), 0700u);
  // Neither folder existed before the seal, so the data folder above must be made private too.
  EXPECT_EQ(mode_of(key_.parent_path().parent_path()), 0700u);
  // Nothing but the key is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LinuxSecrets, KeyFileUnderHomeWhenXdgDataHomeIsUnsetOrRelative) {
  const fs::path home_key = tmp_.path() / "home" / ".local" / "share" / "lidward" / "secret.key";
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    env_.set("XDG_DATA_HOME", xdg);
    EXPECT_EQ(LinuxSecretStore::key_file_path().value(), home_key);
  }
  // The loop left XDG_DATA_HOME at "rel", so this seal also shows that a relative value is passed
  // over when writing.
  LinuxSecretStore store;
  ASSERT_TRUE(store.seal("pw").ok());
  EXPECT_EQ(mode_of(home_key), 0600u);
}

TEST_F(LinuxSecrets, AnotherStoreOpensWhatThisOneSealed) {
  std::string sealed = LinuxSecretStore().seal("across restarts").value();
  const std::string key_bytes = read_bytes(key_);
  // A separate object has no key in memory from the first one, so it must find the key in the
  // file.
  LinuxSecretStore later;
  EXPECT_EQ(later.unseal(sealed).value(), "across restarts");
  ASSERT_TRUE(later.seal("again").ok());
  EXPECT_EQ(read_bytes(key_), key_bytes);  // the key is kept, never replaced
}

TEST_F(LinuxSecrets, TamperedDataFailsWithAClearText) {
  LinuxSecretStore store;
  const std::string sealed = store.seal("secret").value();
  // "secret" seals to 24 + 16 + 6 = 46 bytes, so the offsets are 0, 24 and 45. One flipped bit in
  // any of the three parts must be enough.
  for (size_t at : {size_t{0}, size_t{24}, sealed.size() - 1}) {  // nonce, tag, ciphertext
    std::string bad = sealed;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    Result<std::string> r = store.unseal(bad);
    ASSERT_FALSE(r.ok()) << at;
    EXPECT_EQ(r.error(),
              "the sealed data fails authentication (damaged, or sealed under another key)");
  }
  // 39 is one byte less than nonce and tag need together.
  Result<std::string> short_one = store.unseal(sealed.substr(0, 39));
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(short_one.error(), "the sealed data is too short");
}

TEST_F(LinuxSecrets, DataSealedUnderAnotherKeyFails) {
  const std::string sealed = LinuxSecretStore().seal("secret").value();
  // 32 bytes is the right length for a key, so the file is accepted and the failure comes from
  // authentication, not from the damage check.
  write_bytes(key_, std::string(32, 'k'));
  Result<std::string> r = LinuxSecretStore().unseal(sealed);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("fails authentication"), std::string::npos) << r.error();
}

TEST_F(LinuxSecrets, DamagedKeyFileIsAnErrorAndIsKept) {
  // Five bytes instead of 32. Sealing must not write a fresh key over it, as that would destroy
  // whatever could still be recovered.
  write_bytes(key_, "short");
  LinuxSecretStore store;
  Result<std::string> s = store.seal("pw");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("is damaged"), std::string::npos) << s.error();
  EXPECT_FALSE(store.unseal(std::string(64, '\0')).ok());
  EXPECT_EQ(read_bytes(key_), "short");
}

TEST_F(LinuxSecrets, KeyFolderThatCannotBeCreatedIsAnError) {
  // A regular file in the way fails even for root, which permission bits would not stop.
  write_bytes(tmp_.path() / "data", "a file where the folder should be");
  Result<std::string> s = LinuxSecretStore().seal("pw");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("secret.key: Not a directory"), std::string::npos) << s.error();
}

TEST_F(LinuxSecrets, ConcurrentFirstSealsAgreeOnOneKey) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    // Each thread has its own store, so they can agree only through the key file, and writes its
    // own element, so the vector needs no lock.
    threads.emplace_back([&sealed, i] {
      LinuxSecretStore own;
      sealed[i] = own.seal("pw" + std::to_string(i)).value_or("");
    });
  }
  for (auto& t : threads) t.join();
  LinuxSecretStore reader;
  for (size_t i = 0; i < sealed.size(); ++i) {
    // Had a thread sealed under a key that lost the race, its text would not open here. A failed
    // seal left an empty string, which shows up as "<failed>".
    EXPECT_EQ(reader.unseal(sealed[i]).value_or("<failed>"), "pw" + std::to_string(i));
  }
}

TEST_F(LinuxSecrets, UnreachableBusFallsBackToTheKeyFile) {
  // Nothing exists at this path, so connecting is refused at once instead of timing out.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + test::utf8(tmp_.path() / "no-such-bus"));
  LinuxSecretStore store;
  const std::string sealed = store.seal("pw").value();
  EXPECT_TRUE(fs::exists(key_));
  EXPECT_EQ(store.unseal(sealed).value(), "pw");
}

TEST_F(LinuxSecrets, SilentBusCostsOneTimeoutThenTheKeyFile) {
  SilentSocket bus(tmp_.path() / "silent-bus");
  ASSERT_TRUE(bus.ok());
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + test::utf8(tmp_.path() / "silent-bus"));

  LinuxSecretStore store;
  const std::string sealed = store.seal("pw").value();  // returns after the keyring timeout
  // Shows that the keyring was tried. It also takes the pending connections, so the later check
  // sees new ones only.
  EXPECT_TRUE(bus.someone_connected());
  EXPECT_TRUE(fs::exists(key_));
  EXPECT_EQ(store.unseal(sealed).value(), "pw");
  EXPECT_FALSE(bus.someone_connected());  // given up on: not asked again
}

TEST_F(LinuxSecrets, KeyFileOnlyNeverTouchesTheBus) {
  // The socket serves as a detector here: any attempt to reach the bus would leave a connection to
  // accept.
  SilentSocket bus(tmp_.path() / "silent-bus");
  ASSERT_TRUE(bus.ok());
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + test::utf8(tmp_.path() / "silent-bus"));
  LinuxSecretStore store(LinuxSecretStore::Keyring::key_file_only);
  const std::string sealed = store.seal("pw").value();
  EXPECT_EQ(store.unseal(sealed).value(), "pw");
  EXPECT_FALSE(bus.someone_connected());
  EXPECT_TRUE(fs::exists(key_));
}

TEST_F(LinuxSecrets, BusWithoutKeyringFallsBackToTheKeyFile) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  LinuxSecretStore store;
  const std::string sealed = store.seal("pw").value();
  EXPECT_TRUE(fs::exists(key_));
  // A second store must find the key by falling back in the same way.
  EXPECT_EQ(LinuxSecretStore().unseal(sealed).value(), "pw");
}

TEST_F(LinuxSecrets, KeyLivesInTheSecretServiceWhenOneIsOnTheBus) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  // Declared after bus and so destroyed before it, while the daemon is still running.
  test::MockSecretService keyring(bus.address());
  ASSERT_TRUE(keyring.running());
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

  const std::string sealed = LinuxSecretStore().seal("pw").value();
  EXPECT_FALSE(fs::exists(key_));
  const auto items = keyring.items();
  ASSERT_EQ(items.size(), 1u);
  // libsecret adds the schema's name under this attribute by itself.
  EXPECT_EQ(items[0].attributes.at("xdg:schema"), "org.tesmarin.lidward.key");
  // 32 bytes make 11 groups of three, the last one padded, and 11 times 4 characters is 44.
  EXPECT_EQ(items[0].secret.size(), 44u);  // Base64 of 32 bytes
  LinuxSecretStore later;
  EXPECT_EQ(later.unseal(sealed).value(), "pw");
  ASSERT_TRUE(later.seal("again").ok());
  // The second seal reused the stored key; a new one would have added an item or replaced this
  // one.
  EXPECT_EQ(keyring.items().size(), 1u);
}

TEST_F(LinuxSecrets, KeyFileStaysUsableOnceAKeyringAppears) {
  // Sealed before any bus exists, so the key starts out in the file.
  const std::string sealed = LinuxSecretStore().seal("from a session without keyring").value();
  ASSERT_TRUE(fs::exists(key_));
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  test::MockSecretService keyring(bus.address());
  ASSERT_TRUE(keyring.running());
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

  LinuxSecretStore store;
  EXPECT_EQ(store.unseal(sealed).value(), "from a session without keyring");
  // Sealing keeps to the key that exists instead of making a second one.
  EXPECT_EQ(LinuxSecretStore().unseal(store.seal("next").value()).value(), "next");
  // Nothing was copied to the keyring either, so the file remains the one place that holds the
  // key.
  EXPECT_TRUE(keyring.items().empty());
}

TEST_F(LinuxSecrets, SettingsPasswordRoundTripAndTamper) {
  LinuxSecretStore store;
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "open sesame 芝麻";
  ASSERT_TRUE(write_guard_config(c, store).ok());
  const fs::path file = tmp_.path() / "appdata" / "lidward" / "config.json";
  const std::string text = read_bytes(file);
  // Looks for the plain ASCII part of the password, which would appear unchanged in the file if it
  // were not sealed.
  EXPECT_EQ(text.find("sesame"), std::string::npos);
  EXPECT_NE(text.find(std::string("\"disarmPassword\": \"") + kSecretPrefix), std::string::npos);

  LinuxSecretStore restarted;
  EXPECT_EQ(load_config(restarted).value().disarmPassword, "open sesame 芝麻");

  Json j = parse_strict_json(text).value();
  std::string stored = j["disarmPassword"].get<std::string>();
  const size_t at = std::string(kSecretPrefix).size() + 30;
  // Picks a letter that differs from the present one, so the text is sure to change, while the
  // prefix stays whole and the value is still taken as sealed.
  stored[at] = stored[at] == 'A' ? 'B' : 'A';
  j["disarmPassword"] = stored;
  write_bytes(file, settings_text(j));
  Result<GuardConfig> r = load_config(restarted);
  // The whole load fails, rather than giving a config with an empty or wrong password.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "disarmPassword cannot be decrypted: the sealed data fails authentication (damaged, or "
            "sealed under another key)");
}

}  // namespace
}  // namespace lidward
