// The page bridge's message decoding: any text the page could post is either refused with a
// text or decoded into a command name and arguments (and the request id when it carries one),
// and every reply, with or without the id, re-reads strictly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/bridge_protocol.h"
#include "support/json.h"

using lidward::Json;
using lidward::shell::InvokeOutcome;
namespace shell = lidward::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const shell::BridgeRequest req = shell::decode_bridge_request(text);
  FUZZ_CHECK(!req.id || *req.id <= shell::kMaxBridgeId, "an id the page's numbers hold");
  if (!req.message) {
    FUZZ_CHECK(!req.message.error().empty(), "a refusal carries a text");
    const std::string reply =
        shell::encode_bridge_reply(InvokeOutcome{false, nullptr, req.message.error()});
    auto back = lidward::parse_strict_json(reply);
    FUZZ_CHECK(back.ok() && (*back)["ok"] == false, "a refusal reply re-reads");
    // The refusal reaches the request it answers: its id comes back unchanged.
    auto with_id = lidward::parse_strict_json(
        shell::encode_bridge_reply(req.id, InvokeOutcome{false, nullptr, req.message.error()}));
    FUZZ_CHECK(with_id.ok() && (*with_id)["ok"] == false, "an id refusal re-reads");
    FUZZ_CHECK(req.id ? (*with_id)["id"] == *req.id : (*with_id)["id"].is_null(),
               "the refusal names its request");
    return 0;
  }
  const shell::BridgeMessage& msg = *req.message;
  FUZZ_CHECK(msg.id == req.id, "the message and the request agree on the id");
  // Accepted: the message was an object with a string command, so the strict reader agrees.
  auto again = lidward::parse_strict_json(text);
  FUZZ_CHECK(again.ok() && again->is_object(), "accepted text is a strict JSON object");
  FUZZ_CHECK((*again)["cmd"] == msg.cmd, "the command name is the message's");
  FUZZ_CHECK(msg.id.has_value() == again->contains("id"), "an id is read whenever one is sent");
  // Echoing the arguments back as a command's value must round-trip through the reply.
  const std::string reply = shell::encode_bridge_reply(InvokeOutcome{true, msg.args, {}});
  auto back = lidward::parse_strict_json(reply);
  FUZZ_CHECK(back.ok() && (*back)["ok"] == true, "a value reply re-reads");
  FUZZ_CHECK((*back)["value"] == msg.args, "the value survives the reply");
  auto by_id = lidward::parse_strict_json(shell::encode_bridge_reply(msg.id, {true, msg.args, {}}));
  FUZZ_CHECK(by_id.ok() && (*by_id)["value"] == msg.args, "the value survives the id reply");
  FUZZ_CHECK(msg.id ? (*by_id)["id"] == *msg.id : (*by_id)["id"].is_null(), "the id comes back");
  // The same arguments as an event's payload.
  auto event = lidward::parse_strict_json(shell::encode_bridge_event(msg.cmd, msg.args));
  FUZZ_CHECK(event.ok() && (*event)["payload"] == msg.args, "an event's payload survives");
  return 0;
}
