// The shells' bridge script itself, once per transport: the same body behind WebKitGTK's message
// handler and behind WebView2's chrome.webview, each played by a fake in the browser.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup } = require('./harness');

const SRC = path.resolve(__dirname, '..', '..', 'src', 'shell');
const PLATFORM = { os: 'linux', defaultPhotoFolder: '/home/x/Pictures/Lidward/' };
const TOKEN = 'c0ffee';

// The raw string literal named `name` in a header of src/shell/.
function literal(file, name) {
  const text = fs.readFileSync(path.join(SRC, file), 'utf8');
  const m = text.match(new RegExp(name + '\\s*=\\s*R"JS\\(([\\s\\S]*?)\\)JS"'));
  if (!m) throw new Error(name + ' not found in src/shell/' + file);
  return m[1];
}

// As bridge_script() puts it together.
function script(head) {
  return literal('bridge_script.h', 'kBridgeBody')
    .replace('__LIDWARD_PLATFORM__', JSON.stringify(PLATFORM))
    .replace('__LIDWARD_HEAD__', head)
    .replace('__LIDWARD_TOKEN__', JSON.stringify(TOKEN));
}

// Each transport's fake, installed before the script: `window.__fake.sent` holds what the page
// posted; answer(i, reply) settles the i-th request; emit(name, payload) is the shell's event.
const TRANSPORTS = {
  webkitgtk: {
    head: literal('gtk/bridge_script.h', 'kBridgeHead'),
    install: () => {
      const fake = { sent: [], settle: [] };
      window.__fake = fake;
      window.webkit = { messageHandlers: { lidward: { postMessage(text) {
        fake.sent.push(text);
        return new Promise((resolve) => fake.settle.push(resolve));
      } } } };
      fake.answer = (i, reply) => fake.settle[i](JSON.stringify(reply));
      fake.emit = (name, payload) => window.__SHELL_INTERNALS__.__deliver(name, payload);
    },
    // The token before each message, which is the request's JSON text.
    request: (text) => {
      assert.ok(text.startsWith(TOKEN), text);
      return JSON.parse(text.slice(TOKEN.length));
    },
  },
  webview2: {
    head: literal('win32/bridge_script.h', 'kBridgeHead'),
    install: () => {
      const fake = { sent: [], listeners: [] };
      window.__fake = fake;
      window.chrome = { webview: {
        postMessage(text) { fake.sent.push(text); },
        addEventListener(type, fn) { if (type === 'message') fake.listeners.push(fn); },
      } };
      const post = (data) => fake.listeners.forEach((fn) => fn({ data }));
      fake.answer = (i, reply) => post({ id: JSON.parse(fake.sent[i]).id, ...reply });
      fake.emit = (name, payload) => post({ event: name, payload });
    },
    // An id of its own in each request's JSON text.
    request: (text) => {
      const { id, ...rest } = JSON.parse(text);
      assert.ok(Number.isSafeInteger(id) && id > 0, text);
      return rest;
    },
  },
};

const ORIGIN = 'https://lidward.invalid';
const PAGE = '<!doctype html><title>Corvelle</title>'
  + '<div class="title-bar">Corvelle<button id="close">x</button></div><p id="body">page</p>';

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

async function open(transport, { fake = true, origin = ORIGIN } = {}) {
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route('**/*', (route) => route.fulfill({ contentType: 'text/html', body: PAGE }));
  if (fake) await page.addInitScript(TRANSPORTS[transport].install);
  await page.addInitScript({ content: script(TRANSPORTS[transport].head) });
  await page.goto(origin + '/index.html');
  const sent = async () => (await page.evaluate(() => window.__fake.sent))
    .map(TRANSPORTS[transport].request);
  return { page, errors, sent };
}

for (const transport of Object.keys(TRANSPORTS)) {
  test(`${transport}: commands go out as JSON and settle with the shell's answer`, async () => {
    const { page, errors, sent } = await open(transport);
    await page.evaluate(() => {
      const core = window.__SHELL__.core;
      window.__results = [];
      const note = (i) => [(v) => { window.__results[i] = { value: v }; },
        (e) => { window.__results[i] = { error: e }; }];
      core.invoke('get_config').then(...note(0));
      core.invoke('save_guard_config', { config: { 密码: '开门' } }).then(...note(1));
      const cycle = {};
      cycle.self = cycle;
      core.invoke('bad', cycle).then(...note(2));
    });
    assert.deepEqual(await sent(), [{ cmd: 'get_config', args: {} },
      { cmd: 'save_guard_config', args: { config: { 密码: '开门' } } }]);
    await page.evaluate(() => {
      window.__fake.answer(1, { ok: false, error: '设置已锁定' });
      window.__fake.answer(0, { ok: true, value: { sensitivity: 3 } });
    });
    await page.waitForFunction(() => window.__results.filter(Boolean).length === 3);
    const results = await page.evaluate(() => window.__results);
    assert.deepEqual(results[0], { value: { sensitivity: 3 } });
    assert.deepEqual(results[1], { error: '设置已锁定' });
    assert.match(results[2].error, /circular/i);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`${transport}: events reach each listener in order until it stops listening`, async () => {
    const { page, errors } = await open(transport);
    const seen = await page.evaluate(async () => {
      const seen = [];
      const listen = window.__SHELL__.event.listen;
      const stop = await listen('guard-armed', (e) => seen.push(['a', e.event, e.payload]));
      await listen('guard-armed', () => { throw new Error('a failing handler'); });
      await listen('guard-armed', (e) => seen.push(['b', e.payload]));
      window.__fake.emit('guard-armed', { n: 1 });
      window.__fake.emit('other', { n: 0 });
      stop();
      window.__fake.emit('guard-armed', { n: 2 });
      return seen;
    });
    assert.deepEqual(seen, [['a', 'guard-armed', { n: 1 }], ['b', { n: 1 }], ['b', { n: 2 }]]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`${transport}: the entry points, callbacks and platform values`, async () => {
    const { page } = await open(transport);
    const r = await page.evaluate(() => {
      const s = window.__SHELL__;
      const i = window.__SHELL_INTERNALS__;
      const calls = [];
      const kept = i.transformCallback((v) => calls.push(['kept', v]));
      const once = i.transformCallback((v) => calls.push(['once', v]), true);
      window['_' + kept](1);
      window['_' + kept](2);
      window['_' + once](3);
      return { frozen: Object.isFrozen(s) && Object.isFrozen(i) && Object.isFrozen(s.platform),
        same: s.core.invoke === i.invoke, platform: s.platform, isShell: window.isShell,
        label: i.metadata.currentWindow.label, onceGone: ('_' + once) in window, calls,
        src: s.core.convertFileSrc('/a b.bmp') };
    });
    assert.deepEqual(r, { frozen: true, same: true, platform: PLATFORM, isShell: true,
      label: 'main', onceGone: false, calls: [['kept', 1], ['kept', 2], ['once', 3]],
      src: 'asset://localhost/%2Fa%20b.bmp' });
    await page.close();
  });

  test(`${transport}: the header strip asks for a move, its buttons do not`, async () => {
    const { page, sent } = await open(transport);
    await page.click('#close');
    await page.click('#body');
    assert.deepEqual(await sent(), []);
    await page.click('.title-bar', { position: { x: 2, y: 2 } });
    assert.deepEqual(await sent(), [{ cmd: '__start_drag', args: {} }]);
    await page.close();
  });

  test(`${transport}: without the transport every command is refused`, async () => {
    const { page } = await open(transport, { fake: false });
    const r = await page.evaluate(() => window.__SHELL__.core.invoke('get_config').catch((e) => e));
    assert.equal(r, 'the command bridge is not available');
    await page.close();
  });
}

test('webview2: another origin gets no bridge, and a stray answer settles nothing', async () => {
  const other = await open('webview2', { origin: 'https://example.invalid' });
  assert.equal(await other.page.evaluate(() => 'isShell' in window), false);
  await other.page.close();
  const { page, sent } = await open('webview2');
  const r = await page.evaluate(async () => {
    const logged = [];
    console.error = (...a) => logged.push(a.join(' '));
    let settled = false;
    window.__SHELL__.core.invoke('get_config').then(() => { settled = true; });
    window.__fake.listeners.forEach((fn) => fn({ data: { id: 1, ok: false, error: 'stray' } }));
    await new Promise((r) => setTimeout(r, 0));
    return { settled, logged };
  });
  assert.deepEqual(r, { settled: false, logged: ['the shell refused a message: stray'] });
  assert.equal((await sent()).length, 1);
  await page.close();
});
