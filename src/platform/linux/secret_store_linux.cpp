#include "platform/linux/secret_store_linux.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/base64.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace fs = std::filesystem;

namespace {

static_assert(crypto_secretbox_KEYBYTES == 32);

// A keyring that has not answered by then is treated as absent: start-up and the alarm must
// never wait on a bus that hangs.
constexpr auto kKeyringTimeout = std::chrono::seconds(3);
constexpr const char* kAttribute = "purpose";
constexpr const char* kAttributeValue = "settings-key";

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.tesmarin.lidward.key";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// One libsecret call on a worker thread, given up (and cancelled) after kKeyringTimeout. The
// worker is detached: if the bus never answers, the caller goes on without it.
struct KeyringCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool reached = false;               // the service answered
  std::optional<std::string> secret;  // lookup: the stored text, if any
  GCancellable* cancel = g_cancellable_new();
  ~KeyringCall() { g_object_unref(cancel); }
};

template <class Body>
std::shared_ptr<KeyringCall> run_keyring_call(Body body) {
  auto call = std::make_shared<KeyringCall>();
  std::thread([call, body]() mutable {
    body(*call);
    std::lock_guard<std::mutex> l(call->mu);
    call->done = true;
    call->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(call->mu);
  if (!call->cv.wait_for(l, kKeyringTimeout, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancel);
    return nullptr;
  }
  return call;
}

// nullptr: the keyring did not answer in time.
std::shared_ptr<KeyringCall> keyring_lookup() {
  return run_keyring_call([](KeyringCall& c) {
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_nonpageable_sync(schema(), c.cancel, &error, kAttribute,
                                                        kAttributeValue, nullptr);
    if (error) {
      g_error_free(error);
      return;
    }
    c.reached = true;
    if (pw) {
      c.secret = std::string(pw);
      secret_password_free(pw);
    }
  });
}

bool keyring_store(const std::string& text) {
  auto call = run_keyring_call([text](KeyringCall& c) {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                   "Lidward settings key", text.c_str(), c.cancel,
                                                   &error, kAttribute, kAttributeValue, nullptr);
    if (error) g_error_free(error);
    c.reached = ok != FALSE;
  });
  return call && call->reached;
}

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && utf8_valid(v) ? v : nullptr;
}

std::optional<std::string> account_home() {
  if (const char* h = env_value("HOME")) return std::string(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// mkdir -p with mode 0700 for the folders it creates; existing folders are left as they are.
Result<void> make_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const fs::path& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    const int e = errno;
    struct stat st {};
    if (e == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail("cannot create the folder " + from_path(prefix) + ": " +
                errno_text(e == EEXIST ? ENOTDIR : e));
  }
  return success();
}

// Reads a key file: true when there is one, false when there is none. A file of the wrong kind
// or size is an error, never replaced: sealed values would become unreadable.
Result<bool> read_key_file(const fs::path& path, std::array<unsigned char, 32>& key) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return false;
    return fail("cannot open the key file " + from_path(path) + ": " + errno_text(e));
  }
  struct stat st {};
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size())) {
    n = read(fd, key.data(), key.size());
  }
  close(fd);
  if (n != static_cast<ssize_t>(key.size())) {
    return fail("the key file " + from_path(path) + " is damaged (expected " +
                std::to_string(key.size()) + " bytes); it is left as it is");
  }
  return true;
}

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The whole key goes into a private temporary file first and is then linked into place, so
// nobody meets a short key file, and of two processes creating a key at once exactly one wins:
// true when this one created it, false when another was first.
Result<bool> create_key_file(const fs::path& path, const std::array<unsigned char, 32>& key) {
  if (Result<void> dirs = make_private_dirs(path.parent_path()); !dirs) return fail(dirs.error());
  const fs::path tmp =
      path.parent_path() / (path.filename().string() + ".new-" + std::to_string(getpid()) + "-" +
                            std::to_string(randombytes_random()));
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create the key file " + from_path(path) + ": " + errno_text(errno));
  const bool written = write_all(fd, key.data(), key.size()) && fsync(fd) == 0;
  const int write_errno = errno;
  close(fd);
  Result<bool> outcome = true;
  if (!written) {
    outcome = fail("cannot write the key file " + from_path(path) + ": " + errno_text(write_errno));
  } else if (link(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    outcome = e == EEXIST ? Result<bool>(false)
                          : Result<bool>(fail("cannot create the key file " + from_path(path) +
                                              ": " + errno_text(e)));
  }
  unlink(tmp.c_str());
  return outcome;
}

}  // namespace

LinuxSecretStore::LinuxSecretStore(Keyring keyring)
    : keyring_(keyring), sodium_ready_(sodium_init() >= 0) {}

LinuxSecretStore::~LinuxSecretStore() {
  if (keyring_key_) sodium_memzero(keyring_key_->data(), keyring_key_->size());
  if (file_key_) sodium_memzero(file_key_->data(), file_key_->size());
}

Result<fs::path> LinuxSecretStore::key_file_path() {
  // XDG: a relative value is to be ignored.
  if (const char* x = env_value("XDG_DATA_HOME"); x && *x == '/') {
    return fs::path(x) / "lidward" / "secret.key";
  }
  if (auto home = account_home())
    return fs::path(*home) / ".local" / "share" / "lidward" / "secret.key";
  return fail("no home folder to keep the key file in");
}

bool LinuxSecretStore::keyring_usable() const {
  return keyring_ == Keyring::automatic && !keyring_dead_ &&
         env_value("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

Result<std::optional<LinuxSecretStore::Key>> LinuxSecretStore::keyring_key() {
  if (keyring_key_) return keyring_key_;
  if (!keyring_usable()) return std::optional<Key>();
  auto call = keyring_lookup();
  if (!call || !call->reached) {
    // Silent or failing (no keyring on the bus, a dismissed unlock prompt): not asked again.
    keyring_dead_ = true;
    return std::optional<Key>();
  }
  if (!call->secret) return std::optional<Key>();
  Result<std::string> decoded = base64_decode(*call->secret);
  sodium_memzero(call->secret->data(), call->secret->size());
  std::string raw = decoded ? std::move(*decoded) : std::string();
  if (!decoded || raw.size() != Key().size()) {
    sodium_memzero(raw.data(), raw.size());
    return fail("the key in the Secret Service is damaged; it is left as it is");
  }
  Key k;
  std::memcpy(k.data(), raw.data(), k.size());
  sodium_memzero(raw.data(), raw.size());
  keyring_key_ = k;
  return keyring_key_;
}

Result<std::optional<LinuxSecretStore::Key>> LinuxSecretStore::file_key() {
  if (file_key_) return file_key_;
  Result<fs::path> path = key_file_path();
  if (!path) return fail(path.error());
  Key k;
  Result<bool> found = read_key_file(*path, k);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<Key>();
  file_key_ = k;
  return file_key_;
}

Result<LinuxSecretStore::Key> LinuxSecretStore::key_for_sealing() {
  Result<std::optional<Key>> ring = keyring_key();
  if (!ring) return fail(ring.error());
  if (*ring) return **ring;
  Result<std::optional<Key>> file = file_key();
  if (!file) return fail(file.error());
  if (*file) return **file;

  Key k;
  randombytes_buf(k.data(), k.size());
  if (keyring_usable()) {
    std::string text =
        base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
    const bool stored = keyring_store(text);
    sodium_memzero(text.data(), text.size());
    if (stored) {
      keyring_key_ = k;
      return k;
    }
  }
  Result<fs::path> path = key_file_path();
  if (!path) return fail(path.error());
  Result<bool> created = create_key_file(*path, k);
  if (!created) return fail(created.error());
  if (*created) {
    file_key_ = k;
    return k;
  }
  // Another process was first; its key is the one.
  Result<std::optional<Key>> theirs = file_key();
  if (!theirs) return fail(theirs.error());
  if (*theirs) return **theirs;
  return fail("the key file " + from_path(*path) + " vanished while it was created");
}

Result<std::string> LinuxSecretStore::seal(std::string_view plain) {
  if (!sodium_ready_) return fail("libsodium could not be initialised");
  std::lock_guard<std::mutex> l(mu_);
  Result<Key> key = key_for_sealing();
  if (!key) return fail(key.error());
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key->data());
  sodium_memzero(key->data(), key->size());
  return out;
}

Result<std::string> LinuxSecretStore::unseal(std::string_view sealed) {
  if (!sodium_ready_) return fail("libsodium could not be initialised");
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("the sealed data is too short");
  }
  std::lock_guard<std::mutex> l(mu_);
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
  const size_t cipher_size = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  auto open_with = [&](const Key& k) {
    return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher,
                                      cipher_size, nonce, k.data()) == 0;
  };

  bool tried = false;
  std::string error;
  if (Result<std::optional<Key>> ring = keyring_key(); !ring) {
    error = ring.error();
  } else if (*ring) {
    tried = true;
    if (open_with(**ring)) return plain;
  }
  if (Result<std::optional<Key>> file = file_key(); !file) {
    error = file.error();
  } else if (*file) {
    tried = true;
    if (open_with(**file)) return plain;
  }
  if (!error.empty()) return fail(error);
  if (tried)
    return fail("the sealed data fails authentication (damaged, or sealed under another key)");
  return fail("no key to decrypt with: this account has no settings key yet");
}

}  // namespace lidward
