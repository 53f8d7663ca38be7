// Scripted stand-in for the shell's page interface. Runs in the page before any page script
// (page.addInitScript), so it must be self-contained: it is serialised with toString().
//
// opts.entry:    'both' | 'public' | 'internal' | 'none' — which entry points exist
// opts.answers:  { command: {value} | {error} | {hold: true} } — unlisted commands answer null
// opts.platform: value of __SHELL__.platform (omitted when null)
function installScriptedBridge(opts) {
  const test = {
    calls: [],          // { cmd, args, json } in call order
    listeners: {},      // event name -> handlers
    opened: [],         // window.open calls
    csp: [],            // securitypolicyviolation reports
    held: {},           // command -> [{resolve, reject}] for {hold: true} answers
    answers: Object.assign({}, opts.answers || {}),
  };
  window.__test = test;

  window.open = (url, target) => {
    test.opened.push({ url: String(url), target: target === undefined ? null : String(target) });
    return null;
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    test.csp.push(e.violatedDirective + ' ' + e.blockedURI);
  });

  if (opts.entry === 'none') return;

  function invoke(cmd, args) {
    const json = args === undefined ? 'undefined' : JSON.stringify(args);
    test.calls.push({ cmd, args: args === undefined ? null : JSON.parse(json), json });
    const answer = test.answers[cmd] || { value: cmd === 'shell:app_version' ? '0.1.0' : null };
    return new Promise((resolve, reject) => {
      if (answer.hold) (test.held[cmd] = test.held[cmd] || []).push({ resolve, reject });
      else if ('error' in answer) reject(answer.error);
      else resolve(JSON.parse(JSON.stringify(answer.value === undefined ? null : answer.value)));
    });
  }

  // Answers the oldest held call of cmd.
  test.release = (cmd, answer) => {
    const pending = (test.held[cmd] || []).shift();
    if (!pending) throw new Error('no held call of ' + cmd);
    if ('error' in answer) pending.reject(answer.error);
    else pending.resolve(answer.value === undefined ? null : answer.value);
  };

  test.emit = (event, payload) => {
    const handlers = test.listeners[event] || [];
    handlers.slice().forEach((h) => h({ event, id: 1, payload }));
    return handlers.length;
  };

  function listen(event, handler) {
    (test.listeners[event] = test.listeners[event] || []).push(handler);
    return Promise.resolve(() => {
      const list = test.listeners[event] || [];
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    });
  }

  let nextCallback = 1;
  if (opts.entry === 'both' || opts.entry === 'internal') {
    window.__SHELL_INTERNALS__ = {
      invoke,
      transformCallback: (fn, once) => {
        const id = nextCallback++;
        window['_' + id] = (v) => { if (once) delete window['_' + id]; return fn(v); };
        return id;
      },
      convertFileSrc: (path) => 'lidward://localhost/' + encodeURIComponent(path),
      metadata: { currentWindow: { label: 'main' } },
      plugins: {},
    };
  }
  if (opts.entry === 'both' || opts.entry === 'public') {
    window.__SHELL__ = { core: { invoke }, event: { listen } };
    if (opts.platform) window.__SHELL__.platform = opts.platform;
  }
  window.isShell = true;
}

module.exports = { installScriptedBridge };
