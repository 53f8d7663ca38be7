#pragma once
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// Per-user protection of local secrets (the disarm password in config.json). Works on bytes; the
// settings layer adds the recognisable prefix and the Base64 form.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::string> seal(std::string_view plain) = 0;
  virtual Result<std::string> unseal(std::string_view sealed) = 0;
};

}  // namespace lidward
