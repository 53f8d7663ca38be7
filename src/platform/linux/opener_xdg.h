#pragma once
#include <string>

#include "platform/opener.h"

namespace lidward {

// The desktop's default opener through xdg-open. The target is one argv entry (no shell). The
// call returns as soon as the opener runs, so only a failure to start it is reported; how it
// ends is not waited for.
class XdgOpener final : public Opener {
 public:
  // `program`: a bare name is searched on PATH.
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Result<void> open(const std::string& target) override;

 private:
  std::string program_;
};

}  // namespace lidward
