#pragma once
// The message format between the injected page script and a desktop shell, free of toolkit
// types so it can be tested and fuzzed on its own. The script posts
// {"cmd": NAME, "args": VALUE} as JSON text, with "id": N where the channel has no reply path of
// its own (WebView2); the shell answers {"ok": true, "value": V} or {"ok": false, "error": TEXT},
// carrying the request's "id" back on such a channel. Events travel there as
// {"event": NAME, "payload": VALUE}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "support/result.h"

namespace lidward::shell {

// A request id: a non-negative integer the page's number type holds exactly (at most 2^53 - 1).
using BridgeId = uint64_t;
inline constexpr BridgeId kMaxBridgeId = (BridgeId{1} << 53) - 1;

struct BridgeMessage {
  std::optional<BridgeId> id;  // absent on a channel that answers each message itself
  std::string cmd;
  Json args;  // as the page sent it; null when its JSON text dropped the value (a function)
};

// What a text decodes to: the message or why it was refused, and the request id whenever the text
// carried a valid one, so that even a refusal reaches the request that caused it.
struct BridgeRequest {
  std::optional<BridgeId> id;
  Result<BridgeMessage> message;
};

// Strict JSON (a key given twice is refused), an object with a string "cmd" and, if present, a
// valid "id".
BridgeRequest decode_bridge_request(std::string_view text);
Result<BridgeMessage> decode_bridge_message(std::string_view text);

// The reply text; invalid UTF-8 in a value is replaced, never thrown.
std::string encode_bridge_reply(const InvokeOutcome& out);
// The reply with its request's id (null when the request's id could not be read).
std::string encode_bridge_reply(std::optional<BridgeId> id, const InvokeOutcome& out);
// An event for the page.
std::string encode_bridge_event(std::string_view event, const Json& payload);

// The one message that is not a command: the header strip asks for a window move.
inline constexpr std::string_view kStartDragCommand = "__start_drag";

// The GTK shell's spelling.
namespace gtk {
using shell::BridgeMessage;
using shell::decode_bridge_message;
using shell::encode_bridge_reply;
}  // namespace gtk

}  // namespace lidward::shell
