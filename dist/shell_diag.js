// Development aid: inspects the shell's page interface and shows what it found.
// Injected by hand into a page; the control page never loads it.
(function () {
  'use strict';
  const internals = window.__SHELL_INTERNALS__;
  const pub = window.__SHELL__;
  const report = { time: new Date().toISOString() };

  function keys(obj) {
    try {
      return obj && (typeof obj === 'object' || typeof obj === 'function') ? Object.keys(obj) : null;
    } catch (e) {
      return 'error: ' + String(e);
    }
  }

  if (internals) {
    const info = {
      keys: keys(internals),
      hasInvoke: typeof internals.invoke === 'function',
      hasTransformCallback: typeof internals.transformCallback === 'function',
      hasConvertFileSrc: typeof internals.convertFileSrc === 'function',
      metadata: null,
      plugins: keys(internals.plugins),
      invokeSource: null,
      ping: null,
    };
    try {
      info.metadata = JSON.parse(JSON.stringify(internals.metadata === undefined ? null : internals.metadata));
    } catch (e) {
      info.metadata = 'error: ' + String(e);
    }
    if (info.hasInvoke) {
      try {
        info.invokeSource = String(internals.invoke).slice(0, 200);
      } catch (e) {
        info.invokeSource = 'error: ' + String(e);
      }
      try {
        const p = internals.invoke('shell:app_version', {});
        info.ping = p && typeof p.then === 'function' ? 'promise returned' : 'returned ' + typeof p;
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (e) {
        info.ping = 'threw: ' + String(e && e.message ? e.message : e);
      }
    }
    report.__SHELL_INTERNALS__ = info;
  } else {
    report.__SHELL_INTERNALS__ = null;
  }

  if (pub) {
    report.__SHELL__ = {
      keys: keys(pub),
      coreKeys: keys(pub.core),
      coreInvokeType: pub.core ? typeof pub.core.invoke : 'undefined',
    };
  } else {
    report.__SHELL__ = null;
  }
  report.isShell = window.isShell === true ? true : (window.isShell === undefined ? 'undefined' : window.isShell);

  const pre = document.createElement('pre');
  pre.style.background = '#1a1a2e';
  pre.style.color = '#eee';
  pre.style.fontSize = '13px';
  pre.style.padding = '20px';
  pre.style.margin = '0';
  pre.style.minHeight = '100vh';
  pre.style.boxSizing = 'border-box';
  pre.style.whiteSpace = 'pre-wrap';
  pre.style.wordBreak = 'break-all';
  pre.textContent = '=== Shell diagnostics ===\n' + JSON.stringify(report, null, 2) + '\n=== end ===';
  const body = document.createElement('body');
  body.style.margin = '0';
  body.style.overflow = 'auto';
  body.style.userSelect = 'text';
  body.appendChild(pre);
  document.documentElement.style.overflow = 'auto';
  document.body.replaceWith(body);
  document.title = 'shell diag: internal invoke ' +
    (internals && typeof internals.invoke === 'function' ? 'present' : 'missing');
})();
