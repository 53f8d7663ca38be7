#include "shell/bridge_protocol.h"

#include "support/json.h"

namespace lidward::shell::gtk {

Result<BridgeMessage> decode_bridge_message(std::string_view text) {
  Result<Json> parsed = parse_strict_json(text);
  if (!parsed) return fail("invalid JSON from the page: " + parsed.error());
  const Json& msg = *parsed;
  if (!msg.is_object()) return fail("invalid message from the page: not an object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    return fail("invalid message from the page: no command name");
  }
  BridgeMessage out;
  out.cmd = cmd->get<std::string>();
  if (auto args = msg.find("args"); args != msg.end()) out.args = *args;
  return out;
}

std::string encode_bridge_reply(const InvokeOutcome& out) {
  Json answer = Json::object();
  answer["ok"] = out.ok;
  if (out.ok) {
    answer["value"] = out.value;
  } else {
    answer["error"] = out.error;
  }
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lidward::shell::gtk
