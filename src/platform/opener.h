#pragma once
#include <string>

#include "support/result.h"

namespace lidward {

// The desktop's default opener: a web address opens in the browser, a document in its program.
// The target reaches the opener as one argument; it can never act as a further command.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open(const std::string& target) = 0;
};

}  // namespace lidward
