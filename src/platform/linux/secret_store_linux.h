#pragma once
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace lidward {

// libsodium secretbox (a random nonce before the ciphertext) under a 32-byte per-user key. The
// key lives in the Secret Service when the session bus offers one, else in a key file (mode 0600)
// under the XDG data home. It is created on the first seal; unseal tries every key it can find,
// so data sealed while the keyring was out of reach still opens once it is back.
class LinuxSecretStore : public SecretStore {
 public:
  enum class Keyring {
    automatic,      // the Secret Service when DBUS_SESSION_BUS_ADDRESS is set, else the key file
    key_file_only,  // never touch the session bus (tests, the headless driver)
  };

  explicit LinuxSecretStore(Keyring keyring = Keyring::automatic);
  ~LinuxSecretStore() override;
  LinuxSecretStore(const LinuxSecretStore&) = delete;
  LinuxSecretStore& operator=(const LinuxSecretStore&) = delete;

  Result<std::string> seal(std::string_view plain) override;
  Result<std::string> unseal(std::string_view sealed) override;

  // $XDG_DATA_HOME/lidward/secret.key, else $HOME/.local/share/lidward/secret.key (the account's
  // home folder when HOME is unset). Worked out afresh at every call.
  static Result<std::filesystem::path> key_file_path();

 private:
  using Key = std::array<unsigned char, 32>;

  Result<std::optional<Key>> keyring_key();  // the Secret Service's key, if reachable and stored
  Result<std::optional<Key>> file_key();     // the key file's key, if the file exists
  Result<Key> key_for_sealing();
  bool keyring_usable() const;

  Keyring keyring_;
  bool sodium_ready_ = false;
  std::mutex mu_;
  // Found keys are kept for the life of the store; a keyring that failed or did not answer in
  // time is not asked again, so a hung bus costs one timeout, not one per call.
  std::optional<Key> keyring_key_;
  std::optional<Key> file_key_;
  bool keyring_dead_ = false;
};

}  // namespace lidward
