#include "platform/fake/fake_workstation.h"

namespace lidward {

void FakeWorkstation::beep() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "beep"}});
}

Result<void> FakeWorkstation::lock() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "lock"}});
  return success();
}

}  // namespace lidward
