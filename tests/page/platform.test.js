// Texts true to the system the page runs on, the manual's two guides, the sender's server, the
// blind-typing warning, the header drag, the eye and the controls' accessible names.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withPage, MANUAL, DEFAULT_SMTP_SAVE } = require('./harness');

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

const LINUX = { os: 'linux', defaultPhotoFolder: '/home/u/Pictures/Lidward/' };
const WINDOWS = { os: 'windows', defaultPhotoFolder: 'D:\\Lidward\\' };

const PLATFORMS = [
  { name: 'linux', platform: LINUX, lock: '触发后锁定屏幕', manual: '#linux' },
  { name: 'windows', platform: WINDOWS, lock: '触发后锁定 Windows', manual: '' },
  { name: 'no platform object', platform: null, lock: '触发后锁定 Windows', manual: '' },
];

for (const c of PLATFORMS) {
  test(`${c.name}: lock caption, manual link and photo folder`, () =>
    withPage(env, { platform: c.platform, config: { photoSavePath: '' } }, async (t) => {
      assert.equal(await t.text('lockCaption'), c.lock);
      const href = await t.page.getAttribute('#manualLink', 'href');
      assert.equal(href, 'Lidward_使用说明.html' + c.manual);
      assert.equal(await t.text('manualLink'), '使用说明');
      const folder = c.platform ? c.platform.defaultPhotoFolder : '';
      assert.equal(await t.value('photoSavePath'), folder);
      assert.equal(await t.page.getAttribute('#photoSavePath', 'placeholder'), folder);
      const html = await t.page.content();
      assert.equal(html.includes('E:\\'), false, 'no Windows drive letter anywhere');
    }));
}

// The badge shows what the shell answers to shell:app_version.
const VERSIONS = [
  { answer: { value: '0.1.0' }, shown: true, text: 'v0.1.0' },
  { answer: { value: ' v2.3 ' }, shown: true, text: 'v2.3' },
  { answer: { value: '' }, shown: false, text: '' },
  { answer: { value: 7 }, shown: false, text: '' },
  { answer: { error: 'unknown command' }, shown: false, text: '' },
];

for (const c of VERSIONS) {
  test(`version badge for ${JSON.stringify(c.answer)}`, () =>
    withPage(env, { answers: { 'shell:app_version': c.answer } }, async (t) => {
      assert.equal(await t.visible('appVersion'), c.shown);
      assert.equal(await t.text('appVersion'), c.text);
      const call = (await t.calls()).find((x) => x.cmd === 'shell:app_version');
      assert.deepEqual(call.args, {});
    }));
}

async function visibleText(t) {
  return t.page.evaluate(() => document.body.innerText);
}

// Each guide mentions its own system's needs and none of the other's.
const GUIDES = [
  { name: 'Windows', path: MANUAL,
    has: ['Windows 10 或 Windows 11', 'WebView2', '%USERPROFILE%\\Pictures\\Lidward\\',
      '%APPDATA%\\lidward\\photos\\', 'py 启动器', '触发后锁定 Windows', '最多等待约 1.5 秒'],
    lacks: ['X11', 'logind', 'UPower', 'apt install', 'Pictures/Lidward', '触发后锁定屏幕', 'E:\\'] },
  { name: 'Linux', path: MANUAL + '#linux',
    has: ['X11（Xorg）会话', 'Wayland', 'sudo apt install ./lidward_*.deb', 'AppIndicator',
      'logind', 'loginctl lock-session', '~/Pictures/Lidward/', '触发后锁定屏幕', 'python3-opencv',
      '~/.config/lidward/photos/', 'UPower'],
    lacks: ['WebView2', 'E:\\', 'Win+L', 'Windows 10', '触发后锁定 Windows', '最多等待约 1.5 秒'] },
];

for (const g of GUIDES) {
  test(`manual, ${g.name} guide: its own texts, the same seven sections`, () =>
    withPage(env, { path: g.path, entry: 'none' }, async (t) => {
      const text = await visibleText(t);
      for (const s of g.has) assert.ok(text.includes(s), `shows ${s}`);
      for (const s of g.lacks) assert.equal(text.includes(s), false, `hides ${s}`);
      const sections = await t.page.$$eval('h2', (hs) => hs.map((h) => h.innerText));
      assert.equal(sections.length, 7);
      const rows = await t.page.$$eval('table', (ts) => ts[0].rows.length);
      assert.equal(rows, 13);
      assert.equal(await t.page.evaluate(() => scrollY), 0, 'the switch does not scroll the page');
    }));
}

test('the footer link opens the guide in the window, and the guide leads back', () =>
  withPage(env, { platform: LINUX }, async (t) => {
    await t.page.click('#manualLink');
    await t.page.waitForURL(/%E4%BD%BF%E7%94%A8%E8%AF%B4%E6%98%8E\.html#linux$/);
    assert.ok((await visibleText(t)).includes('loginctl lock-session'));
    await t.page.click('.back a');
    await t.page.waitForURL(/\/index\.html$/);
    await t.page.waitForFunction(() => window.__test && window.__test.calls.length > 0);
  }));

test('SMTP server and port: loaded, shown with the sender fields, saved with them', () =>
  withPage(env, { config: { photoSendEmail: true },
    smtp: { smtpHost: 'smtp.qq.com', smtpPort: 587 } }, async (t) => {
    assert.deepEqual([await t.visible('smtpHostRow'), await t.visible('smtpPortRow')],
      [true, true]);
    assert.deepEqual([await t.value('smtpHost'), await t.value('smtpPort')],
      ['smtp.qq.com', '587']);
    // What the two fields hold, and what a save then sends of them.
    const cases = [
      [' smtp.example.org ', '2525', { smtpHost: 'smtp.example.org', smtpPort: 2525 }],
      ['', '', {}],
      ['mail.x', '70000', { smtpHost: 'mail.x' }],
      ['mail.x', '46.5', { smtpHost: 'mail.x' }],
      ['mail.x', '0', { smtpHost: 'mail.x' }],
    ];
    for (const [host, port, sent] of cases) {
      await t.page.fill('#smtpHost', host);
      await t.page.fill('#smtpPort', port);
      await t.clearCalls();
      await t.page.locator('#smtpPort').blur();
      await t.settle();
      const [save] = await t.saves();
      assert.deepEqual(save.smtp, { smtpUser: '', smtpPass: '', ...sent }, `${host}:${port}`);
    }
    await t.page.click('label:has(#photoEmail)');
    assert.deepEqual([await t.visible('smtpHostRow'), await t.visible('smtpPortRow')],
      [false, false]);
  }));

test('SMTP server and port in the older answer names are read as well', () =>
  withPage(env, { config: { photoSendEmail: true },
    smtp: { smtpHost: undefined, smtpPort: undefined, smtp_host: 'smtp.163.com', smtp_port: 994 } },
  async (t) => {
    assert.deepEqual([await t.value('smtpHost'), await t.value('smtpPort')],
      ['smtp.163.com', '994']);
  }));

// Passwords and whether the page warns that blind typing cannot produce them.
const BLIND = [
  ['abc123', false], ['Abc123', true], ['pass word', true], ['pw!', true], ['密码1', true],
  ['', false], ['0', false],
];

test('a password blind typing cannot produce is accepted, with a warning under the field', () =>
  withPage(env, {}, async (t) => {
    const seen = [];
    for (const [pw] of BLIND) {
      await t.page.fill('#disarmPassword', pw);
      seen.push([pw, await t.visible('passwordBlindHint')]);
    }
    assert.deepEqual(seen, BLIND);
    assert.match(await t.text('passwordBlindHint'), /小写字母和数字/);
    await t.page.fill('#disarmPassword', 'Pw!');
    await t.clearCalls();
    await t.page.locator('#disarmPassword').blur();
    await t.settle();
    const [save] = await t.saves();
    assert.equal(save.config.disarmPassword, 'Pw!', 'saved as typed');
  }));

test('the warning follows a loaded password, and goes while the settings are locked', () =>
  withPage(env, { config: { disarmPassword: 'Secret' } }, async (t) => {
    assert.equal(await t.visible('passwordBlindHint'), true);
    await t.setAnswer('get_config', { value: { disarmPassword: '', passwordSet: true } });
    await t.emit('guard-armed', { armed: true });
    assert.equal(await t.visible('passwordBlindHint'), false);
  }));

// Header presses, as the mouse makes them: [dx, dy] moves with the button held.
const DRAGS = [
  { name: 'a click released at once', target: '.title-bar-text', moves: [], drags: 0 },
  { name: 'a press that barely moves', target: '.title-bar-text', moves: [[1, 1]], drags: 0 },
  { name: 'a press that travels', target: '.title-bar', moves: [[1, 0], [6, 2], [20, 5]],
    drags: 1 },
  { name: 'a press on the brand icon', target: '#headerBrandIcon', moves: [[20, 5]], drags: 0 },
];

for (const c of DRAGS) {
  test(`header: ${c.name} asks for ${c.drags} window move(s)`, () =>
    withPage(env, { answers: { open_file: { value: null } } }, async (t) => {
      // Stand-in for the shell's own press handler, which starts the move at the press.
      await t.page.evaluate(() => {
        window.__shellPresses = 0;
        document.addEventListener('mousedown', () => { window.__shellPresses += 1; }, true);
      });
      const box = await t.page.locator(c.target).first().boundingBox();
      const x = box.x + 4;
      const y = box.y + box.height / 2;
      await t.clearCalls();
      await t.page.mouse.move(x, y);
      await t.page.mouse.down();
      for (const [dx, dy] of c.moves) await t.page.mouse.move(x + dx, y + dy);
      await t.page.mouse.up();
      await t.page.mouse.move(x + 40, y + 10);
      await t.settle();
      const drags = (await t.commands()).filter((cmd) => cmd === '__start_drag').length;
      assert.equal(drags, c.drags);
      const shellSaw = await t.page.evaluate(() => window.__shellPresses);
      assert.equal(shellSaw, c.target === '#headerBrandIcon' ? 1 : 0,
        'the shell never starts a move from the press itself');
    }));
}

test('presses outside the header reach the page as before', () =>
  withPage(env, {}, async (t) => {
    await t.page.evaluate(() => {
      window.__presses = 0;
      document.addEventListener('mousedown', () => { window.__presses += 1; }, true);
    });
    await t.page.click('#statusCard');
    assert.equal(await t.page.evaluate(() => window.__presses), 1);
    assert.equal((await t.commands()).includes('__start_drag'), false);
  }));

async function eye(t) {
  return [await t.page.getAttribute('#disarmPassword', 'type'), await t.text('togglePasswordVis'),
    await t.page.getAttribute('#togglePasswordVis', 'aria-label')];
}
const MASKED = ['password', '👁', '显示密码'];
const SHOWN = ['text', '🙈', '隐藏密码'];

test('the eye: arming hides the password again', () =>
  withPage(env, {}, async (t) => {
    assert.deepEqual(await eye(t), MASKED);
    await t.page.fill('#disarmPassword', 'abc');
    await t.page.click('#togglePasswordVis');
    assert.deepEqual(await eye(t), SHOWN);
    await t.page.click('#btnArm');
    await t.settle();
    assert.equal(await t.text('statusLabel'), '已布防');
    assert.deepEqual(await eye(t), MASKED);
  }));

test('the eye: disarming hides the password again', () =>
  withPage(env, { armed: true }, async (t) => {
    await t.page.click('#togglePasswordVis');
    assert.deepEqual(await eye(t), SHOWN);
    await t.emit('guard-disarmed', {});
    assert.deepEqual(await eye(t), MASKED);
  }));

test('every switch and slider is named by its caption; sliders show a focus ring', () =>
  withPage(env, { platform: LINUX }, async (t) => {
    const named = [
      ['slider', '触发灵敏度'], ['slider', '密码窗口时长'], ['checkbox', '触发后锁定屏幕'],
      ['checkbox', '播放警报声'], ['checkbox', '照片存本地'], ['checkbox', '照片发送邮箱'],
      ['checkbox', '离开时自动布防'], ['textbox', '撤防密码'], ['textbox', '保存路径'],
    ];
    for (const [role, name] of named) {
      assert.equal(await t.page.getByRole(role, { name, exact: true, includeHidden: true }).count(),
        1, `${role} ${name}`);
    }
    const unnamed = await t.page.$$eval('input[type="checkbox"], input[type="range"]', (ns) =>
      ns.filter((n) => !n.getAttribute('aria-labelledby')).map((n) => n.id));
    assert.deepEqual(unnamed, []);

    const ring = () => t.page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('sensitivity'));
      return [s.outlineStyle, s.outlineWidth];
    });
    assert.equal((await ring())[0], 'none');
    await t.page.keyboard.press('Tab');
    await t.page.focus('#sensitivity');
    assert.deepEqual(await ring(), ['solid', '2px']);
  }));
