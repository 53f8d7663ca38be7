#pragma once
// The page's script interface, injected at document start into the embedded pages only.
// Commands travel as one JSON text (stringified here, so arguments holding functions or cycles
// settle instead of hanging the conversion); answers come back as JSON text too.
#include <string_view>

namespace lidward::shell::gtk {

// The one message that is not a command: the header strip asks for a window move.
inline constexpr std::string_view kStartDragMessage = "__start_drag";

// The backend replaces "__LIDWARD_PLATFORM__" by the JSON of {os, defaultPhotoFolder} and
// "__LIDWARD_TOKEN__" by a JSON string drawn afresh for each start. The script, injected into the
// top document alone, puts the token before every message it posts: the message handlers are
// visible to every frame, and the toolkit does not say which frame a message came from.
inline constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__SHELL_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lidward;
  const listeners = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const reason = (e) => String(e && e.message !== undefined ? e.message : e);
  const token = __LIDWARD_TOKEN__;

  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the command bridge is not available');
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    let sent;
    try {
      sent = channel.postMessage(token + text);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return Promise.resolve(sent).then(
      (reply) => {
        const r = JSON.parse(reply);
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

  // Called by the shell for every event, in the order the core emitted them.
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

  // The header strip moves the window: the shell starts a move drag from this press.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !channel || !(e.target instanceof Element)) return;
    if (!e.target.closest('.title-bar') || e.target.closest('.title-bar-icon, button, a, input')) {
      return;
    }
    try {
      Promise.resolve(channel.postMessage(token + JSON.stringify({ cmd: '__start_drag', args: {} })))
          .catch(() => {});
    } catch (err) {
      // no drag then
    }
  }, true);
})();
)JS";

}  // namespace lidward::shell::gtk
