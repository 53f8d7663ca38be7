#pragma once
// The message format between the injected page script and the GTK shell, free of GTK types so
// it can be tested and fuzzed on its own. The script posts {"cmd": NAME, "args": VALUE} as JSON
// text; the shell answers {"ok": true, "value": V} or {"ok": false, "error": TEXT}.
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "support/result.h"

namespace lidward::shell::gtk {

struct BridgeMessage {
  std::string cmd;
  Json args;  // as the page sent it; null when its JSON text dropped the value (a function)
};

// Strict JSON (a key given twice is refused), an object with a string "cmd".
Result<BridgeMessage> decode_bridge_message(std::string_view text);

// The reply text; invalid UTF-8 in a value is replaced, never thrown.
std::string encode_bridge_reply(const InvokeOutcome& out);

}  // namespace lidward::shell::gtk
