#pragma once
#include <string>

#include "platform/opener.h"

namespace lidward {

// The desktop's default opener through xdg-open. The target is one argv entry (no shell); the
// call waits for xdg-open to finish.
class XdgOpener : public Opener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Result<void> open(const std::string& target) override;

 private:
  std::string program_;
};

}  // namespace lidward
