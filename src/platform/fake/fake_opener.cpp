#include "platform/fake/fake_opener.h"

namespace lidward {

Result<void> FakeOpener::open(const std::string& target) {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "open"}, {"path", target}});
  return success();
}

}  // namespace lidward
