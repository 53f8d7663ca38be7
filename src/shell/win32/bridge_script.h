#pragma once
// The page's script interface on WebView2, added to run at every document's creation. It gives
// the page the same window.__SHELL__ / __SHELL_INTERNALS__ / isShell as the GTK shell's script,
// over chrome.webview: postMessage has no answer of its own, so each request carries an id and
// its reply, like every event, comes back as a posted JSON message.
#include <string_view>

namespace lidward::shell::win32 {

// The origin the page is served from (RFC 6761: never resolved, never reaches a network).
inline constexpr std::string_view kPageOrigin = "https://lidward.invalid";

// The backend replaces "__LIDWARD_PLATFORM__" by the JSON of {os, defaultPhotoFolder}.
inline constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  // The script runs in every frame of every origin: only our own pages get the bridge.
  if (location.origin !== 'https://lidward.invalid') return;
  if (window.__SHELL_INTERNALS__) return;
  const channel = window.chrome && window.chrome.webview;
  const listeners = new Map();
  const callbacks = new Map();
  const pending = new Map();
  let nextId = 1;
  // Request ids start at a random point, so a late answer meant for the previous document can
  // never settle one of this document's requests.
  let nextRequest = 1 + Math.floor(Math.random() * 2 ** 40);
  const reason = (e) => String(e && e.message !== undefined ? e.message : e);

  function post(cmd, args) {
    if (!channel) return Promise.reject('the command bridge is not available');
    const id = nextRequest++;
    let text;
    try {
      text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(reason(e));
      }
    });
  }

  function invoke(cmd, args) {
    return post(cmd, args);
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

  // Called for every event, in the order the core emitted them.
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

  if (channel) {
    channel.addEventListener('message', (e) => {
      const m = e.data;
      if (!m || typeof m !== 'object') return;
      if (typeof m.event === 'string') {
        deliver(m.event, m.payload);
        return;
      }
      const p = pending.get(m.id);
      if (!p) {
        if (m.ok === false) console.error('the shell refused a message:', m.error);
        return;
      }
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value);
      else p.reject(m.error);
    });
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
    post('__start_drag', {}).catch(() => {});
  }, true);
})();
)JS";

}  // namespace lidward::shell::win32
