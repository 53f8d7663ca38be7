#include "platform/fake/fake_workstation.h"

namespace lidward {

void FakeWorkstation::beep() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "beep"}});
}

void FakeWorkstation::lock() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "lock"}});
}

}  // namespace lidward
