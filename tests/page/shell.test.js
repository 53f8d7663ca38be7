// The page against the shell's two entry points, none at all, the brand icon, the policy and
// the diagnostic script.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withPage, shellCsp, START_COMMANDS } = require('./harness');

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

const HOME = /^https:\/\/[^/]+\/$/;

// Which entry points exist, and what the page then does at start-up.
// Armed at start: no away summary is asked for while the owner is away.
const ARMED_START = START_COMMANDS.filter((c) => c !== 'get_away_summary');
const ENTRY_POINTS = [
  { entry: 'both', commands: ARMED_START, events: 11 },
  { entry: 'public', commands: ARMED_START, events: 11 },
  { entry: 'internal', commands: ARMED_START, events: 0 },
];

for (const c of ENTRY_POINTS) {
  test(`entry point "${c.entry}": start-up commands and listeners`, () =>
    withPage(env, { entry: c.entry, armed: true, config: { sensitivity: 1 } }, async (t) => {
      assert.deepEqual(await t.commands(), c.commands);
      const events = await t.page.evaluate(() => Object.keys(window.__test.listeners).length);
      assert.equal(events, c.events);
      assert.equal(await t.text('statusLabel'), '已布防');
      assert.equal(await t.text('sensitivityVal'), '极低');
    }));
}

// Without a tray host the core says so at start-up; the page says what that means, and nothing
// else on it changes.
test('no tray host: the notice is shown, with a tray it is not', () =>
  withPage(env, {}, async (t) => {
    assert.equal(await t.visible('trayMissing'), false);
    assert.equal(await t.emit('tray-unavailable', null), 1);
    assert.equal(await t.visible('trayMissing'), true);
    const text = await t.page.evaluate(() => document.getElementById('trayMissing').innerText);
    for (const words of ['未找到系统托盘', '唯一途径', '再次启动 Lidward', '关闭窗口会退出程序']) {
      assert.ok(text.includes(words), words);
    }
    assert.equal(await t.page.getAttribute('#trayMissing', 'role'), 'alert');
    // It sits above the state card, where it is seen first.
    const above = await t.page.evaluate(() =>
      document.getElementById('trayMissing').getBoundingClientRect().bottom <=
      document.getElementById('statusCard').getBoundingClientRect().top);
    assert.equal(above, true);
    // Arming and disarming leave it there: the way back stays the same.
    await t.emit('guard-armed', { armed: true });
    await t.emit('guard-disarmed', '');
    assert.equal(await t.visible('trayMissing'), true);
    // A panel that starts later brings the tray icon: the notice goes, and comes back with a
    // panel that ends.
    assert.equal(await t.emit('tray-available', null), 1);
    assert.equal(await t.visible('trayMissing'), false);
    await t.emit('tray-unavailable', null);
    assert.equal(await t.visible('trayMissing'), true);
  }));

test('no bridge at all: built-in state, commands fail at once, no console noise on load', () =>
  withPage(env, { entry: 'none' }, async (t) => {
    assert.equal(await t.page.evaluate(() => window.__SHELL__ === undefined &&
      window.__SHELL_INTERNALS__ === undefined), true);
    assert.equal(await t.text('statusLabel'), '未布防');
    assert.equal(await t.value('photoSavePath'), '', 'no folder but the platform\'s own');
    assert.equal(await t.text('sensitivityVal'), '中');
    assert.deepEqual([await t.visible('readiness'), await t.visible('appVersion'),
      await t.visible('outbox')], [false, false, false], 'nothing to say without a core');
    assert.deepEqual(t.errors, []);

    t.expectError(/^\[Corvix\] arm_guard failed:/);
    await t.page.click('#btnArm');
    await t.settle();
    assert.equal(await t.text('statusLabel'), '未布防');
    assert.equal(await t.page.isDisabled('#btnArm'), false);

    t.expectError(/^\[Corvix\] save(Smtp)?Config failed:/);
    await t.page.click('label:has(#alarmSound)');
    await t.settle();
    assert.equal(t.errors.filter((e) => /save(Smtp)?Config failed/.test(e)).length, 2);

    await t.page.click('#headerBrandIcon');
    const opened = await t.page.evaluate(() => window.__test.opened);
    assert.equal(opened.length, 1);
    assert.match(opened[0].url, HOME);
    assert.equal(opened[0].target, '_blank');
  }));

test('brand icon asks the core to open the home page; a refusal opens it in a browser window', () =>
  withPage(env, {}, async (t) => {
    assert.equal(await t.page.getAttribute('#headerBrandIcon', 'title'), 'Tesmarin官网');
    assert.equal(await t.text('headerBrandIcon'), '❄️');
    await t.clearCalls();
    await t.page.click('#headerBrandIcon');
    await t.settle();
    const calls = await t.calls();
    assert.equal(calls.length, 1);
    assert.equal(calls[0].cmd, 'open_file');
    assert.deepEqual(Object.keys(calls[0].args), ['path']);
    assert.match(calls[0].args.path, HOME);
    assert.deepEqual(await t.page.evaluate(() => window.__test.opened), []);

    await t.setAnswer('open_file', { error: 'no opener' });
    await t.page.click('#headerBrandIcon');
    await t.settle();
    assert.deepEqual(await t.page.evaluate(() => window.__test.opened),
      [{ url: calls[0].args.path, target: '_blank' }]);
  }));

test('the page carries the shell policy, minus what a meta element cannot hold', () =>
  withPage(env, {}, async (t) => {
    const meta = await t.page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    const header = shellCsp().split(';').map((d) => d.trim())
      .filter((d) => !d.startsWith('frame-ancestors')).join('; ');
    assert.equal(meta, header);
    // An inline script and an inline style attribute added later must be refused.
    t.expectError(/Content Security Policy/);
    t.expectError(/^csp: /);
    const ran = await t.page.evaluate(() => new Promise((resolve) => {
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.appendChild(d);
      setTimeout(() => resolve([window.__inlineRan, d.getBoundingClientRect().width]), 50);
    }));
    assert.equal(ran[0], false, 'inline script blocked');
    assert.notEqual(ran[1], 123, 'inline style attribute blocked');
    // No frame may load, not even one of our own pages.
    const framed = await t.page.evaluate(() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.src = '/index.html';
      document.body.appendChild(f);
      setTimeout(() => {
        try {
          resolve(f.contentWindow.document.title);
        } catch (e) {
          resolve('(not readable)');
        }
      }, 300);
    }));
    assert.notEqual(framed, 'Corvelle', 'framed page refused');
  }));

test('the page itself uses no inline script or style attribute', () =>
  withPage(env, {}, async (t) => {
    const inline = await t.page.evaluate(() => ({
      scripts: [...document.scripts].filter((s) => !s.src).length,
      styled: document.querySelectorAll('[style]').length,
      handlers: [...document.querySelectorAll('*')].filter((n) =>
        [...n.attributes].some((a) => a.name.startsWith('on'))).length,
    }));
    assert.deepEqual(inline, { scripts: 0, styled: 0, handlers: 0 });
  }));

test('diagnostic script reports the shell interface and pings it', () =>
  withPage(env, {}, async (t) => {
    await t.clearCalls();
    await t.page.addScriptTag({ url: '/shell_diag.js' });
    await t.settle();
    const text = await t.page.textContent('body > pre');
    assert.match(text, /^=== Shell diagnostics ===\n/);
    assert.match(text, /\n=== end ===$/);
    const report = JSON.parse(text.replace(/^.*\n/, '').replace(/\n.*$/, ''));
    const internals = report.__SHELL_INTERNALS__;
    assert.deepEqual(internals.keys,
      ['invoke', 'transformCallback', 'convertFileSrc', 'metadata', 'plugins']);
    assert.equal(internals.hasInvoke, true);
    assert.equal(internals.hasTransformCallback, true);
    assert.equal(internals.hasConvertFileSrc, true);
    assert.deepEqual(internals.metadata, { currentWindow: { label: 'main' } });
    assert.deepEqual(internals.plugins, []);
    assert.equal(internals.ping, 'promise returned');
    assert.ok(internals.invokeSource.length > 0 && internals.invokeSource.length <= 200);
    assert.deepEqual(report.__SHELL__, { keys: ['core', 'event', 'platform'], coreKeys: ['invoke'],
      coreInvokeType: 'function' });
    assert.equal(report.isShell, true);
    assert.deepEqual(await t.commands(), ['shell:app_version']);
    assert.equal(await t.page.title(), 'shell diag: internal invoke present');
    const look = await t.page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('body > pre'));
      return [s.backgroundColor, s.color, s.fontSize, s.paddingTop,
        document.body.children.length];
    });
    assert.deepEqual(look, ['rgb(26, 26, 46)', 'rgb(238, 238, 238)', '13px', '20px', 1]);
  }));

test('diagnostic script without a shell says so', () =>
  withPage(env, { entry: 'none' }, async (t) => {
    await t.page.addScriptTag({ url: '/shell_diag.js' });
    const report = JSON.parse((await t.page.textContent('body > pre'))
      .replace(/^.*\n/, '').replace(/\n.*$/, ''));
    assert.equal(report.__SHELL_INTERNALS__, null);
    assert.equal(report.__SHELL__, null);
    assert.equal(report.isShell, 'undefined');
    assert.equal(await t.page.title(), 'shell diag: internal invoke missing');
  }));
