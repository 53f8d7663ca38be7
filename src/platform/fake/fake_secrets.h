#pragma once
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace lidward {

// A stand-in for the per-user secret protection: reversible and deterministic, never the plain
// text (a magic header, the bytes XOR-ed, a checksum), and unseal rejects anything it did not
// produce. Not protection of any kind; for tests and the headless driver only.
class FakeSecretStore : public SecretStore {
 public:
  Result<std::string> seal(std::string_view plain) override;
  Result<std::string> unseal(std::string_view sealed) override;

  // While set, seal and unseal fail with "secret store unavailable".
  void set_failing(bool failing) { failing_ = failing; }

 private:
  bool failing_ = false;
};

}  // namespace lidward
