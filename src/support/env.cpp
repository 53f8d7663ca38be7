#include "support/env.h"

#include <cstdlib>
#include <string_view>

namespace lidward::env {

namespace {

bool holds(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

}  // namespace

bool automation() { return holds("LIDWARD_AUTOMATION", "1"); }
bool debug() { return holds("LIDWARD_DEBUG", "1"); }
bool headless_without_tray() { return holds("LIDWARD_HEADLESS_TRAY", "0"); }

std::string message_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace lidward::env
