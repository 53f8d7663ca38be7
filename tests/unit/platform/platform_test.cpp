// The ports come as a whole or the program does not start.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/fake/inert_ports.h"
#include "platform/platform.h"

namespace lidward {
namespace {

// The one check at start-up: a program whose ports are not all there does not start.
TEST(PlatformCheck, NamesTheMissingPort) {
  InertPorts inert;
  const Platform all = inert.complete({});
  const PlatformParts every{&all.input,  &all.screen,  &all.workstation, &all.processes,
                            &all.opener, &all.secrets, &all.clock,       &all.power};
  ASSERT_TRUE(Platform::from(every).ok());
  const std::pair<const char*, std::function<void(PlatformParts&)>> cases[] = {
      {"no input port", [](PlatformParts& p) { p.input = nullptr; }},
      {"no screen capture port", [](PlatformParts& p) { p.screen = nullptr; }},
      {"no workstation port", [](PlatformParts& p) { p.workstation = nullptr; }},
      {"no process runner port", [](PlatformParts& p) { p.processes = nullptr; }},
      {"no opener port", [](PlatformParts& p) { p.opener = nullptr; }},
      {"no secret store port", [](PlatformParts& p) { p.secrets = nullptr; }},
      {"no clock port", [](PlatformParts& p) { p.clock = nullptr; }},
      {"no power watch port", [](PlatformParts& p) { p.power = nullptr; }},
  };
  for (const auto& [text, drop] : cases) {
    PlatformParts parts = every;
    drop(parts);
    Result<Platform> platform = Platform::from(parts);
    ASSERT_FALSE(platform.ok()) << text;
    EXPECT_EQ(platform.error(), text);
  }
}

}  // namespace
}  // namespace lidward
