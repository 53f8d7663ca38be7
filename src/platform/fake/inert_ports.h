#pragma once
// Ports that do no harm, for those a test or a program does not exercise: input and a screen
// that fail with a clear text, a runner that starts nothing, secrets that cannot be read back, a
// workstation and an opener that do nothing, the steady clock, a lid and a power supply that
// never do anything.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_power.h"
#include "platform/fake/fake_workstation.h"
#include "platform/platform.h"
#include "platform/real_clock.h"

namespace lidward {

class NoInput final : public InputProbe {
 public:
  Result<void> check_usable() override;
  InputSample sample(std::span<const uint8_t> codes) override;
};

class NoScreen final : public ScreenCapture {
 public:
  std::string failure_text() const override;
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override;
};

class NoProcesses final : public ProcessRunner {
 public:
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> limit) override;
};

// A protected password cannot be read back: the settings file then counts as invalid, like any
// other unreadable one.
class NoSecrets final : public SecretStore {
 public:
  Result<std::string> seal(std::string_view plain) override;
  Result<std::string> unseal(std::string_view sealed) override;
};

// One of each stand-in, to complete a set of ports. Must outlive every Platform made from it.
class InertPorts {
 public:
  // `parts` with each missing port taken from here.
  Platform complete(const PlatformParts& parts);

 private:
  NoInput input_;
  NoScreen screen_;
  FakeWorkstation workstation_{nullptr};
  NoProcesses processes_;
  FakeOpener opener_{nullptr};
  NoSecrets secrets_;
  RealClock clock_;
  FakePowerWatch power_;
};

}  // namespace lidward
