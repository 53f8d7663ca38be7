#include "platform/fake/inert_ports.h"

namespace lidward {

Result<void> NoInput::check_usable() { return fail("no input source here"); }
InputSample NoInput::sample(std::span<const uint8_t>) { return {}; }

std::string NoScreen::failure_text() const { return "no screen here"; }
Result<void> NoScreen::lend_frames(const std::function<void(Frame&)>&) {
  return fail(failure_text());
}

RunResult NoProcesses::run(const std::string&, const std::vector<std::string>&,
                           std::optional<std::chrono::milliseconds>) {
  RunResult r;
  r.start_error = "running programs is not available here";
  return r;
}

Result<std::string> NoSecrets::seal(std::string_view) { return fail("no secret store"); }
Result<std::string> NoSecrets::unseal(std::string_view) { return fail("no secret store"); }

Platform InertPorts::complete(const PlatformParts& p) {
  return Platform{p.input ? *p.input : input_,
                  p.screen ? *p.screen : screen_,
                  p.workstation ? *p.workstation : workstation_,
                  p.processes ? *p.processes : processes_,
                  p.opener ? *p.opener : opener_,
                  p.secrets ? *p.secrets : secrets_,
                  p.clock ? *p.clock : clock_,
                  p.power ? *p.power : power_};
}

}  // namespace lidward
