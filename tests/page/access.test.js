// The page for keyboards, screen readers, weak eyes, people who want less motion and small
// screens: the disarm dialog's keyboard rules and roles, every text's contrast against what lies
// beneath it (computed from the styles in force, not listed), reduced motion, a short window.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, withPage, MANUAL } = require('./harness');

let env;
before(async () => { env = await setup({ scrollbars: true }); });
after(async () => { await env.teardown(); });

const SHOTS = process.env.LIDWARD_SCREENSHOT_DIR || path.join(__dirname, 'screenshots');
const LOCKED = { disarmPassword: '', passwordSet: true };
const focused = (t) => t.page.evaluate(() => document.activeElement && document.activeElement.id);

async function openDialogFromButton(t) {
  await t.page.focus('#btnDisarm');
  await t.page.keyboard.press('Enter');
  await t.page.waitForFunction(() => document.activeElement.id === 'disarmPasswordInput');
}

test('the dialog: a named modal dialog with a labelled field', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await openDialogFromButton(t);
    const dialog = t.page.getByRole('dialog', { name: '🔒 输入撤防密码' });
    assert.equal(await dialog.count(), 1);
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    // A real label, not only the placeholder.
    assert.equal(await t.page.getByLabel('密码', { exact: true }).getAttribute('id'),
      'disarmPasswordInput');
    // What lies behind can be neither reached nor read meanwhile.
    assert.deepEqual(await t.page.$$eval('body > header, body > main, #lockOverlay',
      (ns) => ns.map((n) => n.hasAttribute('inert'))), [true, true, true]);
  }));

test('the dialog: Tab and Shift+Tab go round its controls only; Esc cancels and gives the focus back', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await openDialogFromButton(t);
    const round = [];
    for (let i = 0; i < 6; ++i) {
      await t.page.keyboard.press('Tab');
      round.push(await focused(t));
    }
    assert.deepEqual(round, ['disarmConfirm', 'disarmCancel', 'disarmPasswordInput',
      'disarmConfirm', 'disarmCancel', 'disarmPasswordInput']);
    await t.page.keyboard.press('Shift+Tab');
    assert.equal(await focused(t), 'disarmCancel');
    // The manual's link behind the dialog cannot take the focus, not even when asked for.
    await t.page.evaluate(() => document.getElementById('manualLink').focus());
    assert.notEqual(await focused(t), 'manualLink');

    await t.page.focus('#disarmPasswordInput');
    await t.page.keyboard.type('half');
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('disarmModal'), false);
    assert.equal(await focused(t), 'btnDisarm');
    assert.deepEqual(await t.page.$$eval('body > header, body > main',
      (ns) => ns.map((n) => n.hasAttribute('inert'))), [false, false]);
    assert.equal((await t.commands()).includes('disarm_guard'), false);
  }));

test('the dialog opened by the tray gives the focus back to the disarm button', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await t.emit('show-disarm-dialog', '');
    await t.page.waitForFunction(() => document.activeElement.id === 'disarmPasswordInput');
    await t.page.keyboard.press('Escape');
    assert.equal(await focused(t), 'btnDisarm');
  }));

test('every control shows a focus ring when the keyboard reaches it', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await openDialogFromButton(t);
    for (const id of ['disarmConfirm', 'disarmCancel']) {
      await t.page.keyboard.press('Tab');
      assert.equal(await focused(t), id);
      const [style, width] = await t.page.evaluate((i) => {
        const s = getComputedStyle(document.getElementById(i));
        return [s.outlineStyle, parseFloat(s.outlineWidth)];
      }, id);
      assert.notEqual(style, 'none', id);
      assert.ok(width >= 2, id + ' ' + width);
    }
  }));

// The contrast of each text that is drawn, against the backgrounds beneath it composed as the
// browser does (semi-transparent layers over the ones below, each colour of a gradient in turn),
// with the text's own and its ancestors' opacity. Emoji draw in their own colours and are left
// out; so are controls that are switched off, which need not be read.
function lowContrast() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1 });
  const lum = (c) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const beneath = (node) => {
    const layers = [];
    for (let n = node; n; n = n.parentElement) layers.push(getComputedStyle(n));
    let under = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const cs of layers.reverse()) {
      const color = parse(cs.backgroundColor);
      if (color && color.a > 0) under = under.map((u) => over(color, u));
      const stops = [...cs.backgroundImage.matchAll(/rgba?\([^)]+\)/g)].map((m) => parse(m[0]));
      if (stops.length) under = stops.flatMap((s) => under.map((u) => over(s, u)));
    }
    return under;
  };
  const opacity = (node) => {
    let o = 1;
    for (let n = node; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
    return o;
  };
  const emojiOnly = /^[\p{Extended_Pictographic}\u{FE0F}\u{200D}\s]*$/u;
  const drawn = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
  const bad = [];
  const check = (node, text, colour, what) => {
    if (!text.trim() || emojiOnly.test(text)) return;
    const fg = parse(colour);
    fg.a *= opacity(node);
    for (const bg of beneath(node)) {
      const r = ratio(over(fg, bg), bg);
      if (r < 4.5) {
        bad.push(`${what} "${text.trim().slice(0, 30)}" ${colour} on rgb(${Math.round(bg.r)},${Math.round(bg.g)},${Math.round(bg.b)}): ${r.toFixed(2)}`);
        return;
      }
    }
  };
  for (const node of document.querySelectorAll('body *')) {
    if (!drawn(node) || node.closest(':disabled')) continue;
    const own = [...node.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE)
      .map((c) => c.textContent).join('');
    const name = node.id ? '#' + node.id : node.tagName.toLowerCase() + '.' + node.className;
    check(node, own, getComputedStyle(node).color, name);
    if ((node.tagName === 'INPUT' || node.tagName === 'TEXTAREA') && node.type !== 'range' &&
        node.type !== 'checkbox') {
      if (node.value) check(node, node.value, getComputedStyle(node).color, name + ' value');
      else if (node.placeholder) {
        check(node, node.placeholder, getComputedStyle(node, '::placeholder').color,
          name + ' placeholder');
      }
    }
  }
  return bad;
}

const READINESS = { ok: false, items: [
  { id: 'photo_folder', state: 'ok', text: '照片将保存到 /home/me/照片/' },
  { id: 'camera', state: 'warning', text: '未找到摄像头，报警时只能拍屏幕截图', detail: '/usr/bin/python3' },
  { id: 'email', state: 'failed', text: '上次发送失败（2026-05-02 10:00）：邮件服务器拒绝登录', detail: '535' },
  { id: 'lock', state: 'off', text: '未开启锁屏' },
  { id: 'password', state: 'ok', text: '已设置撤防密码' }] };
const SUMMARY = { count: 1, alarms: [{ id: 1, time: '2026-05-02 10:00:00', photo_path: '',
  steps: [{ step: 'lock', state: 'failed', text: '无法锁定屏幕', detail: 'no session locker answered' }] }] };
const OUTBOX = { waiting: 1, last_error: 'Email send failed: timed out',
  last_error_text: '连接邮件服务器超时', next_try: '2026-05-02 10:05:00' };

// Every screen the owner meets: settings open with every hint, the readiness and outbox panels,
// the summary, the armed and locked state, the alarm screen and the dialog above it.
const SCREENS = [
  { name: 'settings and panels', opts: { config: { disarmPassword: 'Ab1', photoSendEmail: true,
    emailAddress: '' }, answers: { get_readiness: { value: READINESS }, get_outbox: { value: OUTBOX },
    get_away_summary: { value: SUMMARY }, send_test_email: { error: '邮件服务器拒绝登录\n535' },
    save_guard_config: { error: '保存路径必须是完整的文件夹路径' } } },
  act: async (t) => {
    await t.emit('tray-unavailable', null);
    await t.page.click('#smtpHelpBtn');
    await t.page.click('#btnTestEmail');
    await t.page.fill('#photoSavePath', 'photos');
    await t.page.dispatchEvent('#photoSavePath', 'change');
    t.expectError(/saveConfig failed/);
    await t.settle();
  } },
  { name: 'armed with a password', opts: { armed: true, config: LOCKED }, act: async () => {} },
  { name: 'the alarm screen and the dialog', opts: { armed: true, config: LOCKED }, act: async (t) => {
    await t.emit('guard-triggered', { photo_path: '/p/x.bmp',
      photo_fallback: { folder: '/media/usb/', reason: '磁盘已满' } });
    await t.emit('guard-alarm-step', { step: 'photo', state: 'ok', text: '照片已保存' });
    await t.emit('guard-alarm-step', { step: 'lock', state: 'failed', text: '无法锁定屏幕',
      detail: 'no session locker answered' });
    await t.emit('tray_exit_ad', null);
    await t.page.fill('#disarmPasswordInput', '');
    await t.emit('show-disarm-dialog', '');
    await t.page.evaluate(() => document.getElementById('disarmError').classList.remove('hidden'));
  } },
];

for (const s of SCREENS) {
  test(`contrast of every text at least 4.5:1: ${s.name}`, () =>
    withPage(env, s.opts, async (t) => {
      await s.act(t);
      await t.page.waitForTimeout(350);  // the transitions end
      assert.deepEqual(await t.page.evaluate(lowContrast), []);
    }));
}

test('contrast of every text at least 4.5:1: the manual', () =>
  withPage(env, { path: MANUAL }, async (t) => {
    assert.deepEqual(await t.page.evaluate(lowContrast), []);
  }));

test('less motion when asked: the alarm icon, the glow and the switches stand still', async () => {
  for (const reduce of [false, true]) {
    await withPage(env, { armed: true }, async (t) => {
      await t.page.emulateMedia({ reducedMotion: reduce ? 'reduce' : 'no-preference' });
      await t.emit('guard-triggered', { photo_path: '' });
      const m = await t.page.evaluate(() => ({
        icon: getComputedStyle(document.getElementById('lockIcon')).animationName,
        card: getComputedStyle(document.getElementById('statusCard')).animationName,
        track: getComputedStyle(document.querySelector('.toggle-track')).transitionDuration,
      }));
      if (reduce) assert.deepEqual(m, { icon: 'none', card: 'none', track: '0s' });
      else assert.deepEqual(m, { icon: 'shake', card: 'pulse-red', track: '0.3s' });
    });
  }
});

// A laptop at GDK_SCALE=2 gives the window about 340 of its 600 logical pixels: the dialog's
// buttons stay on the screen and the content scrolls to its end.
test('a short window: the dialog fits, and the settings scroll to the footer', async () => {
  const page = await env.context.newPage();
  await page.close();
  await withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await t.page.setViewportSize({ width: 480, height: 340 });
    await t.emit('show-disarm-dialog', '');
    const box = await t.page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      return { confirm: r('disarmConfirm').bottom, cancel: r('disarmCancel').bottom,
        height: innerHeight };
    });
    assert.ok(box.confirm <= box.height && box.cancel <= box.height, JSON.stringify(box));
    fs.mkdirSync(SHOTS, { recursive: true });
    await t.page.screenshot({ path: path.join(SHOTS, 'short-window-dialog.png'), animations: 'disabled' });
    await t.page.keyboard.press('Escape');
    const end = await t.page.evaluate(() => {
      const sc = document.querySelector('.scroll-content');
      sc.scrollTop = sc.scrollHeight;
      const foot = document.querySelector('.footer').getBoundingClientRect();
      return { scrolls: sc.scrollHeight > sc.clientHeight, footer: foot.bottom <= innerHeight,
        body: document.scrollingElement.scrollHeight <= innerHeight };
    });
    assert.deepEqual(end, { scrolls: true, footer: true, body: true });
  });
});
