#include "shell/bridge_protocol.h"

#include "support/json.h"

namespace lidward::shell {

namespace {

constexpr const char* kRefused = "invalid message from the page: ";

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The id as the page's number type holds it: an integer (never 1.0 or a string), not negative,
// exactly representable.
std::optional<BridgeId> read_id(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n <= kMaxBridgeId) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= kMaxBridgeId) return static_cast<BridgeId>(n);
  }
  return std::nullopt;
}

}  // namespace

BridgeRequest decode_bridge_request(std::string_view text) {
  Result<Json> parsed = parse_strict_json(text);
  if (!parsed) return {std::nullopt, fail("invalid JSON from the page: " + parsed.error())};
  const Json& msg = *parsed;
  if (!msg.is_object()) return {std::nullopt, fail(std::string(kRefused) + "not an object")};
  BridgeRequest out{std::nullopt, BridgeMessage{}};
  if (auto id = msg.find("id"); id != msg.end()) {
    out.id = read_id(*id);
    if (!out.id) {
      out.message =
          fail(std::string(kRefused) + "the request id is not a whole number from 0 to 2^53-1");
      return out;
    }
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    out.message = fail(std::string(kRefused) + "no command name");
    return out;
  }
  BridgeMessage& m = out.message.value();
  m.id = out.id;
  m.cmd = cmd->get<std::string>();
  if (auto args = msg.find("args"); args != msg.end()) m.args = *args;
  return out;
}

Result<BridgeMessage> decode_bridge_message(std::string_view text) {
  return decode_bridge_request(text).message;
}

namespace {
// "ok", then "value" or "error", after whatever the answer already holds.
std::string with_outcome(Json answer, const InvokeOutcome& out) {
  answer["ok"] = out.ok;
  if (out.ok) {
    answer["value"] = out.value;
  } else {
    answer["error"] = out.error;
  }
  return dump(answer);
}
}  // namespace

std::string encode_bridge_reply(const InvokeOutcome& out) {
  return with_outcome(Json::object(), out);
}

std::string encode_bridge_reply(std::optional<BridgeId> id, const InvokeOutcome& out) {
  Json answer = Json::object();
  answer["id"] = id ? Json(*id) : Json(nullptr);
  return with_outcome(std::move(answer), out);
}

std::string encode_bridge_event(std::string_view event, const Json& payload) {
  Json message = Json::object();
  message["event"] = std::string(event);
  message["payload"] = payload;
  return dump(message);
}

}  // namespace lidward::shell
