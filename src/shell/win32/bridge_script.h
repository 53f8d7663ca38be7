#pragma once
// The bridge's head for WebView2 (shell/bridge_script.h has the rest), added to run at every
// document's creation: postMessage has no answer of its own, so each request carries an id and
// its reply, like every event, comes back as a posted JSON message.
#include <string_view>

namespace lidward::shell::win32 {

// The origin the page is served from (RFC 6761: never resolved, never reaches a network).
inline constexpr std::string_view kPageOrigin = "https://lidward.invalid";

inline constexpr std::string_view kBridgeHead =
    R"JS(// The script runs in every frame of every origin: only our own pages get the bridge.
  if (location.origin !== 'https://lidward.invalid') return;
  const channel = window.chrome && window.chrome.webview;
  const pending = new Map();
  // Request ids start at a random point, so a late answer meant for the previous document can
  // never settle one of this document's requests.
  let nextRequest = 1 + Math.floor(Math.random() * 2 ** 40);
  function send(message) {
    const id = nextRequest++;
    const text = JSON.stringify(Object.assign({ id }, message));
    return new Promise((resolve, reject) => {
      pending.set(id, resolve);
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }
  if (channel) {
    channel.addEventListener('message', (e) => {
      const m = e.data;
      if (!m || typeof m !== 'object') return;
      if (typeof m.event === 'string') {
        deliver(m.event, m.payload);
        return;
      }
      const answer = pending.get(m.id);
      if (!answer) {
        if (m.ok === false) console.error('the shell refused a message:', m.error);
        return;
      }
      pending.delete(m.id);
      answer(m);
    });
  }
)JS";

}  // namespace lidward::shell::win32
