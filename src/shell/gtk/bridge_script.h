#pragma once
// The bridge's head for WebKitGTK (shell/bridge_script.h has the rest): the requests go to the
// script message handler, which answers each one itself with the reply's JSON text.
#include <string_view>

namespace lidward::shell::gtk {

// "__LIDWARD_TOKEN__" is a token drawn afresh for each start. The script, injected into the top
// document alone, puts it before every message it posts: the message handlers are visible to
// every frame, and the toolkit does not say which frame a message came from.
inline constexpr std::string_view kBridgeHead =
    R"JS(const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lidward;
  const token = __LIDWARD_TOKEN__;
  function send(message) {
    return Promise.resolve(channel.postMessage(token + JSON.stringify(message)))
        .then((reply) => JSON.parse(reply));
  }
)JS";

}  // namespace lidward::shell::gtk
