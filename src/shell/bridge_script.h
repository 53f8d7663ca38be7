#pragma once
// The page's script interface, one for every shell: window.__SHELL__ (core.invoke,
// event.listen, the platform values), window.__SHELL_INTERNALS__ and isShell, injected before
// any page script runs. Each shell puts the head of its web view's transport in the body's place
// for it (gtk/bridge_script.h: WebKitGTK's message handler; win32/bridge_script.h: WebView2's
// chrome.webview).
#include <string>
#include <string_view>

#include "support/json.h"

namespace lidward::shell {

// A head defines `channel` (the transport, or nothing where it is missing) and `send(message)`,
// which posts the request {cmd, args} and gives a promise of the shell's answer {ok, value} or
// {ok: false, error}; it may throw, and it may end the script early. Events reach the page
// through `deliver(name, payload)`, also as window.__SHELL_INTERNALS__.__deliver.
// "__LIDWARD_HEAD__" is the head's place; "__LIDWARD_PLATFORM__" becomes the JSON of {os,
// defaultPhotoFolder}.
inline constexpr std::string_view kBridgeBody = R"JS((function () {
  'use strict';
  if (window.__SHELL_INTERNALS__) return;
  __LIDWARD_HEAD__
  const listeners = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const reason = (e) => String(e && e.message !== undefined ? e.message : e);

  // The request goes as JSON text, so arguments holding functions or cycles settle at once
  // instead of hanging the conversion.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the command bridge is not available');
    let sent;
    try {
      sent = send({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return sent.then(
      (r) => {
        if (r.ok) return r.value;
        throw r.error;
      },
      (e) => { throw reason(e); });
  }

  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn, once: !!once });
    Object.defineProperty(window, '_' + id, {
      configurable: true,
      value: (data) => {
        const c = callbacks.get(id);
        if (!c) return undefined;
        if (c.once) {
          callbacks.delete(id);
          delete window['_' + id];
        }
        return typeof c.fn === 'function' ? c.fn(data) : undefined;
      },
    });
    return id;
  }

  function listen(name, handler) {
    const key = String(name);
    const id = nextId++;
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    return Promise.resolve(() => {
      const m = listeners.get(key);
      if (m) m.delete(id);
    });
  }

  // Every event, in the order the core emitted them.
  function deliver(name, payload) {
    const m = listeners.get(name);
    if (!m) return;
    for (const [id, handler] of Array.from(m)) {
      try {
        handler({ event: name, id, payload });
      } catch (e) {
        console.error('event handler failed:', name, e);
      }
    }
  }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(String(path));
  }

  const platform = Object.freeze(__LIDWARD_PLATFORM__);
  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: 'main' }),
    currentWebview: Object.freeze({ windowLabel: 'main', label: 'main' }),
  });
  const internals = { invoke, transformCallback, convertFileSrc, metadata, plugins: {} };
  Object.defineProperty(internals, '__deliver', { value: deliver });
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: Object.freeze(internals) });
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({
      core: Object.freeze({ invoke, transformCallback, convertFileSrc }),
      event: Object.freeze({ listen }),
      platform,
    }),
  });
  Object.defineProperty(window, 'isShell', { value: true });

  // The header strip moves the window: the shell starts a move from this press.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !channel || !(e.target instanceof Element)) return;
    if (!e.target.closest('.title-bar') || e.target.closest('.title-bar-icon, button, a, input')) {
      return;
    }
    try {
      send({ cmd: '__start_drag', args: {} }).catch(() => {});
    } catch (err) {
      // no move then
    }
  }, true);
})();
)JS";

// The whole script for a head; "__LIDWARD_TOKEN__" in the head becomes `token` as a JSON string.
std::string bridge_script(std::string_view head, const Json& platform, std::string_view token = {});

}  // namespace lidward::shell
