#pragma once
// lidward-headless: the real core on the headless shell, driven one JSON object per line.
//
// Each module adds its verbs and the port objects they steer in a file of its own
// (verbs_<module>.cpp) with a static Registrar, so a new verb is a few lines:
//
//   static driver::Registrar reg([](driver::Registry& r) {
//     r.setup([](driver::Context& ctx) { /* create fakes, set ctx.ports.<port> */ });
//     r.verb("screen", [](driver::Context& ctx, const Json& value) -> Result<Json> { ... });
//   });
//
// A request is {"id": ID, "<verb>": VALUE}; the verb gets VALUE and answers the "ok" value or a
// failure text ({"id": ID, "error": TEXT}).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/shell.h"
#include "support/json.h"
#include "support/result.h"

namespace lidward::driver {

struct Context {
  // The ports as the setup functions gather them; an adapter that a verb can switch at run time
  // (fake → X11) is a switchable wrapper set here once. Every setup sets its own ports.
  PlatformParts ports;
  // The same ports, all of them, once the driver has started (then run() gets them).
  std::optional<Platform> platform;
  // The application handle, set once the shell has built the application (null before).
  shell::AppHandle app;
  // Writes one line to standard output, flushed; safe from any thread, lines never interleave.
  std::function<void(const Json&)> print;
  // Objects the setup functions create (fakes, wrappers), looked up by type by their verbs.
  shell::StateRegistry objects;
};

using Verb = std::function<Result<Json>(Context&, const Json& value)>;
using Setup = std::function<void(Context&)>;

class Registry {
 public:
  void verb(std::string name, Verb v) { verbs_.emplace_back(std::move(name), std::move(v)); }
  void setup(Setup s) { setups_.push_back(std::move(s)); }
  const std::vector<std::pair<std::string, Verb>>& verbs() const { return verbs_; }
  const std::vector<Setup>& setups() const { return setups_; }

 private:
  std::vector<std::pair<std::string, Verb>> verbs_;
  std::vector<Setup> setups_;
};

Registry& registry();

struct Registrar {
  explicit Registrar(const std::function<void(Registry&)>& add) { add(registry()); }
};

}  // namespace lidward::driver
