#include "shell/bridge_script.h"

#include "support/json_text.h"

namespace lidward::shell {

namespace {

void fill(std::string& text, std::string_view marker, const std::string& value) {
  if (const size_t at = text.find(marker); at != std::string::npos) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::string bridge_script(std::string_view head, const Json& platform, std::string_view token) {
  std::string script(kBridgeBody);
  // Each at its first place: the platform values' before the head is in, the token's in the head,
  // which comes before the platform values.
  fill(script, "__LIDWARD_PLATFORM__", json_text(platform));
  fill(script, "__LIDWARD_HEAD__", std::string(head));
  fill(script, "__LIDWARD_TOKEN__", json_text(Json(std::string(token))));
  return script;
}

}  // namespace lidward::shell
