// The page bridge's message decoding: any text the page could post is either refused with a
// text or decoded into a command name and arguments, and every reply re-reads strictly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "support/json.h"
#include "shell/bridge_protocol.h"

using lidward::shell::InvokeOutcome;
using lidward::Json;
namespace gtk = lidward::shell::gtk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = gtk::decode_bridge_message(text);
  if (!msg) {
    FUZZ_CHECK(!msg.error().empty(), "a refusal carries a text");
    const std::string reply = gtk::encode_bridge_reply(InvokeOutcome{false, nullptr, msg.error()});
    auto back = lidward::parse_strict_json(reply);
    FUZZ_CHECK(back.ok() && (*back)["ok"] == false, "a refusal reply re-reads");
    return 0;
  }
  // Accepted: the message was an object with a string command, so the strict reader agrees.
  auto again = lidward::parse_strict_json(text);
  FUZZ_CHECK(again.ok() && again->is_object(), "accepted text is a strict JSON object");
  FUZZ_CHECK((*again)["cmd"] == msg->cmd, "the command name is the message's");
  // Echoing the arguments back as a command's value must round-trip through the reply.
  const std::string reply = gtk::encode_bridge_reply(InvokeOutcome{true, msg->args, {}});
  auto back = lidward::parse_strict_json(reply);
  FUZZ_CHECK(back.ok() && (*back)["ok"] == true, "a value reply re-reads");
  FUZZ_CHECK((*back)["value"] == msg->args, "the value survives the reply");
  return 0;
}
