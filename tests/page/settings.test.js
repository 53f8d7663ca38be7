// Settings panel: what loading shows, what each control saves and when.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withPage, DEFAULT_CONFIG, START_COMMANDS, DEFAULT_SMTP_SAVE } = require('./harness');

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

const PASSWORD_ROWS = ['disarmModeRow', 'modeHint', 'pwWindowRow'];
const EMAIL_ROWS = ['emailRow', 'smtpRow', 'smtpPassRow'];

async function rowsShown(t, ids) {
  return Promise.all(ids.map((id) => t.visible(id)));
}

test('fresh installation shows the defaults and loading saves nothing', () =>
  withPage(env, {}, async (t) => {
    assert.deepEqual(await t.commands(), START_COMMANDS);
    assert.equal(await t.value('sensitivity'), '3');
    assert.equal(await t.text('sensitivityVal'), '中');
    assert.equal(await t.value('disarmPassword'), '');
    assert.deepEqual(await rowsShown(t, PASSWORD_ROWS), [false, false, false]);
    for (const [id, on] of [['lockWindows', true], ['alarmSound', true], ['alarmOnLidClose', true],
      ['alarmOnUnplug', true], ['photoLocal', true], ['photoEmail', false], ['autoActivate', false]]) {
      assert.equal(await t.checked(id), on, id);
    }
    assert.equal(await t.visible('savePathRow'), true);
    assert.equal(await t.value('photoSavePath'), 'E:\\');
    assert.deepEqual(await rowsShown(t, EMAIL_ROWS), [false, false, false]);
    assert.equal(await t.visible('smtpHelpContent'), false);
    assert.equal(await t.value('pwWindowSecs'), '3');
    assert.equal(await t.text('pwWindowLabel'), '3秒');
    assert.equal(await t.page.evaluate(() => document.title), 'Corvelle');
    const placeholders = await t.page.evaluate(() => ['emailAddr', 'smtpUser', 'photoSavePath',
      'disarmPassword', 'smtpPass'].map((id) => document.getElementById(id).placeholder));
    assert.match(placeholders[0], /^[^@\s]+@example\.com$/);
    assert.match(placeholders[1], /^[^@\s]+@example\.com$/);
    assert.deepEqual(placeholders.slice(2), ['E:\\', '留空=无密码', 'SMTP授权码']);
  }));

test('the platform photo folder replaces E:\\ in placeholder, display and save', () =>
  withPage(env, { platform: { os: 'linux', defaultPhotoFolder: '/home/u/Pictures/Lidward/' },
    config: { photoSavePath: '' } }, async (t) => {
    assert.equal(await t.value('photoSavePath'), '/home/u/Pictures/Lidward/');
    assert.equal(await t.page.getAttribute('#photoSavePath', 'placeholder'),
      '/home/u/Pictures/Lidward/');
    await t.page.fill('#photoSavePath', '');
    await t.page.locator('#photoSavePath').blur();
    await t.settle();
    const saves = await t.saves();
    assert.equal(saves.length, 2, 'a committed change, then leaving the field');
    for (const s of saves) assert.equal(s.config.photoSavePath, '/home/u/Pictures/Lidward/');
    assert.equal(await t.value('photoSavePath'), '', 'the field itself stays empty');
  }));

test('stored settings fill every control, and the next save sends them back unchanged', () => {
  const stored = {
    autoActivate: true, photoSaveLocal: false, photoSavePath: 'D:\\photos\\',
    photoSendEmail: true, emailAddress: 'Me@Example.com', sensitivity: 5, alarmSound: false,
    lockWindows: false, disarmPassword: 'ab12', disarmMode: 2, pwWindowSecs: 5,
    alarmOnLidClose: false, alarmOnUnplug: false,
  };
  return withPage(env, { config: stored, smtp: { smtp_user: 's@example.com', smtp_pass: 'code' } },
    async (t) => {
      assert.equal(await t.text('sensitivityVal'), '极高');
      assert.equal(await t.value('disarmPassword'), 'ab12');
      assert.deepEqual(await rowsShown(t, PASSWORD_ROWS), [true, true, true]);
      assert.equal(await t.page.getAttribute('#modeBtn2', 'class'), 'mode-btn active');
      assert.equal(await t.page.getAttribute('#modeBtn1', 'class'), 'mode-btn');
      assert.equal(await t.text('modeHintText'), '严防：窗口时间内输错则立即触发警报');
      assert.equal(await t.value('pwWindowSecs'), '5');
      assert.equal(await t.text('pwWindowLabel'), '5秒');
      assert.equal(await t.visible('savePathRow'), false);
      assert.equal(await t.checked('alarmOnLidClose'), false);
      assert.equal(await t.checked('alarmOnUnplug'), false);
      assert.deepEqual(await rowsShown(t, EMAIL_ROWS), [true, true, true]);
      assert.equal(await t.value('smtpUser'), 's@example.com');
      assert.equal(await t.value('smtpPass'), 'code');
      assert.deepEqual((await t.calls()).filter((c) => c.cmd.startsWith('save_')), []);

      await t.page.focus('#smtpPass');
      await t.page.locator('#smtpPass').blur();
      await t.settle();
      const [save] = await t.saves();
      assert.equal(save.json, JSON.stringify({ config: stored }), 'thirteen keys, in order');
      assert.deepEqual(save.smtp, { ...DEFAULT_SMTP_SAVE, smtpUser: 's@example.com', smtpPass: 'code' });
    });
});

// Stored values the page cannot show as they are.
const OUT_OF_RANGE = [
  { name: 'sensitivity 7', stored: { sensitivity: 7 },
    shows: { sensitivity: '5', sensitivityVal: '中' }, saves: { sensitivity: 5 } },
  { name: 'sensitivity 0', stored: { sensitivity: 0 },
    shows: { sensitivity: '1', sensitivityVal: '中' }, saves: { sensitivity: 1 } },
  { name: 'unknown disarmMode 3', stored: { disarmMode: 3, disarmPassword: 'x' },
    shows: { modeHintText: '严防：窗口时间内输错则立即触发警报' }, active: [false, false],
    saves: { disarmMode: 3 } },
  { name: 'disarmMode 0', stored: { disarmMode: 0, disarmPassword: 'x' },
    shows: { modeHintText: '宽守：窗口时间内输错不触发，超时后再动才触发' }, active: [true, false],
    saves: { disarmMode: 1 } },
  { name: 'pwWindowSecs 5', stored: { pwWindowSecs: 5, disarmPassword: 'x' },
    shows: { pwWindowSecs: '5', pwWindowLabel: '5秒' }, saves: { pwWindowSecs: 5 } },
  { name: 'pwWindowSecs 0', stored: { pwWindowSecs: 0 },
    shows: { pwWindowSecs: '3', pwWindowLabel: '3秒' }, saves: { pwWindowSecs: 3 } },
  { name: 'pwWindowSecs 9', stored: { pwWindowSecs: 9 },
    shows: { pwWindowSecs: '5', pwWindowLabel: '5秒' }, saves: { pwWindowSecs: 5 } },
  { name: 'empty photoSavePath', stored: { photoSavePath: '' },
    shows: { photoSavePath: 'E:\\' }, saves: { photoSavePath: 'E:\\' } },
];

for (const c of OUT_OF_RANGE) {
  test(`stored ${c.name}: what the page shows and saves next`, () =>
    withPage(env, { config: c.stored }, async (t) => {
      for (const [id, want] of Object.entries(c.shows)) {
        const got = await t.page.evaluate((i) => {
          const n = document.getElementById(i);
          return n.tagName === 'INPUT' ? n.value : n.textContent;
        }, id);
        assert.equal(got, want, id);
      }
      if (c.active) {
        const active = await t.page.evaluate(() => ['modeBtn1', 'modeBtn2']
          .map((id) => document.getElementById(id).classList.contains('active')));
        assert.deepEqual(active, c.active);
      }
      await t.page.click('label:has(#alarmSound)');
      await t.settle();
      const [save] = await t.saves();
      for (const [key, want] of Object.entries(c.saves)) assert.equal(save.config[key], want, key);
    }));
}

// Each control, the user's action on it, how many saves that makes and what changes.
const SAVING = [
  { name: 'lockWindows switch', act: (p) => p.click('label:has(#lockWindows)'), pairs: 1,
    change: { lockWindows: false } },
  { name: 'alarmSound switch', act: (p) => p.click('label:has(#alarmSound)'), pairs: 1,
    change: { alarmSound: false } },
  { name: 'autoActivate switch', act: (p) => p.click('label:has(#autoActivate)'), pairs: 1,
    change: { autoActivate: true } },
  { name: 'lid switch', act: (p) => p.click('label:has(#alarmOnLidClose)'), pairs: 1,
    change: { alarmOnLidClose: false } },
  { name: 'power switch', act: (p) => p.click('label:has(#alarmOnUnplug)'), pairs: 1,
    change: { alarmOnUnplug: false } },
  { name: 'photoLocal switch hides the save path', act: (p) => p.click('label:has(#photoLocal)'),
    pairs: 1, change: { photoSaveLocal: false }, hidden: ['savePathRow'] },
  { name: 'photoEmail switch shows the e-mail rows', act: (p) => p.click('label:has(#photoEmail)'),
    pairs: 1, change: { photoSendEmail: true }, shown: EMAIL_ROWS },
  { name: 'strict mode button', config: { disarmPassword: 'pw' },
    act: (p) => p.click('#modeBtn2'), pairs: 1, change: { disarmMode: 2, disarmPassword: 'pw' } },
  { name: 'lenient mode button', config: { disarmPassword: 'pw', disarmMode: 2 },
    act: (p) => p.click('#modeBtn1'), pairs: 1, change: { disarmMode: 1, disarmPassword: 'pw' } },
  { name: 'recipient, on leaving the field', config: { photoSendEmail: true },
    act: async (p) => { await p.fill('#emailAddr', 'A@B.c'); await p.locator('#emailAddr').blur(); },
    pairs: 1, change: { photoSendEmail: true, emailAddress: 'A@B.c' } },
  { name: 'sender, on leaving the field', config: { photoSendEmail: true },
    act: async (p) => { await p.fill('#smtpUser', 'x@y.z'); await p.locator('#smtpUser').blur(); },
    pairs: 1, change: { photoSendEmail: true }, smtp: { ...DEFAULT_SMTP_SAVE, smtpUser: 'x@y.z' } },
  { name: 'authorisation code, on leaving the field', config: { photoSendEmail: true },
    act: async (p) => { await p.fill('#smtpPass', 'c0de'); await p.locator('#smtpPass').blur(); },
    pairs: 1, change: { photoSendEmail: true }, smtp: { ...DEFAULT_SMTP_SAVE, smtpPass: 'c0de' } },
  { name: 'save path: an edit and leaving the field save twice',
    act: async (p) => { await p.fill('#photoSavePath', 'F:\\x'); await p.locator('#photoSavePath').blur(); },
    pairs: 2, change: { photoSavePath: 'F:\\x' } },
  { name: 'password: typing saves nothing, leaving the field saves',
    act: async (p, t) => {
      await p.type('#disarmPassword', 'k9 ');
      assert.deepEqual(await t.calls(), [], 'no save while typing');
      await p.locator('#disarmPassword').blur();
    },
    pairs: 1, change: { disarmPassword: 'k9 ' }, shown: PASSWORD_ROWS },
];

for (const c of SAVING) {
  test(`saving: ${c.name}`, () => withPage(env, { config: c.config }, async (t) => {
    await t.clearCalls();
    await c.act(t.page, t);
    await t.settle();
    const saves = await t.saves();
    assert.equal(saves.length, c.pairs, 'save pairs');
    const want = { ...DEFAULT_CONFIG, ...(c.config || {}), ...c.change };
    for (const s of saves) {
      assert.deepEqual(s.config, want);
      assert.deepEqual(s.smtp, c.smtp || DEFAULT_SMTP_SAVE);
    }
    for (const id of c.hidden || []) assert.equal(await t.visible(id), false, id);
    for (const id of c.shown || []) assert.equal(await t.visible(id), true, id);
  }));
}

test('every slider step saves, with the label following', () =>
  withPage(env, { config: { disarmPassword: 'pw' } }, async (t) => {
    await t.clearCalls();
    await t.page.focus('#sensitivity');
    const labels = [];
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft']) {
      await t.page.keyboard.press(key);
      labels.push(await t.text('sensitivityVal'));
    }
    assert.deepEqual(labels, ['高', '极高', '高', '中', '低']);
    await t.page.focus('#pwWindowSecs');
    await t.page.keyboard.press('ArrowLeft');
    assert.equal(await t.text('pwWindowLabel'), '2秒');
    await t.page.keyboard.press('ArrowLeft');
    assert.equal(await t.text('pwWindowLabel'), '1秒');
    await t.settle();
    const saves = await t.saves();
    assert.deepEqual(saves.map((s) => [s.config.sensitivity, s.config.pwWindowSecs]),
      [[4, 3], [5, 3], [4, 3], [3, 3], [2, 3], [2, 2], [2, 1]]);
  }));

test('a drag of the sensitivity slider saves at each step it crosses', () =>
  withPage(env, {}, async (t) => {
    await t.clearCalls();
    const box = await t.page.locator('#sensitivity').boundingBox();
    const y = box.y + box.height / 2;
    const xAt = (v) => box.x + 8 + ((box.width - 16) * (v - 1)) / 4;
    await t.page.mouse.move(xAt(3), y);
    await t.page.mouse.down();
    for (let v = 3.25; v <= 5; v += 0.25) await t.page.mouse.move(xAt(v), y);
    await t.page.mouse.up();
    await t.settle();
    const steps = (await t.saves()).map((s) => s.config.sensitivity);
    assert.deepEqual(steps, [4, 5]);
    assert.equal(await t.text('sensitivityVal'), '极高');
  }));

test('password rows appear for a non-blank password only', () =>
  withPage(env, {}, async (t) => {
    const seen = [];
    for (const text of [' ', '  ', '  a', '  ', '']) {
      await t.page.fill('#disarmPassword', text);
      seen.push([text, (await rowsShown(t, PASSWORD_ROWS)).every(Boolean)]);
    }
    assert.deepEqual(seen, [[' ', false], ['  ', false], ['  a', true], ['  ', false], ['', false]]);
    assert.deepEqual(await t.commands(), START_COMMANDS);
  }));

test('eye button masks and unmasks the password without saving', () =>
  withPage(env, {}, async (t) => {
    await t.clearCalls();
    const states = [];
    for (let i = 0; i < 2; i++) {
      await t.page.click('#togglePasswordVis');
      states.push([await t.page.getAttribute('#disarmPassword', 'type'),
        await t.text('togglePasswordVis'), await t.page.getAttribute('#togglePasswordVis', 'title'),
        await t.page.getAttribute('#togglePasswordVis', 'aria-pressed')]);
    }
    assert.deepEqual(states, [['text', '🙈', '隐藏密码', 'true'], ['password', '👁', '显示密码', 'false']]);
    assert.deepEqual(await t.calls(), []);
  }));

test('sender help opens and closes, and switching e-mail off closes it', () =>
  withPage(env, { config: { photoSendEmail: true } }, async (t) => {
    await t.clearCalls();
    await t.page.click('#smtpHelpBtn');
    assert.equal(await t.visible('smtpHelpContent'), true);
    assert.equal(await t.text('smtpHelpBtn'), '✕');
    const help = await t.page.$$eval('#smtpHelpContent p', (ps) => ps.map((p) => p.textContent));
    assert.deepEqual(help, ['发件邮箱设置说明：', '1. 需要一个支持 SMTP 的邮箱（如163、QQ邮箱）',
      '2. 在邮箱设置中开启 IMAP/SMTP 服务', '3. 获取授权码（非登录密码）', '4. 填写发件邮箱地址和授权码',
      '例：163邮箱 → 设置 → POP3/SMTP/IMAP → 开启 → 获取授权码']);
    await t.page.click('#smtpHelpBtn');
    assert.equal(await t.visible('smtpHelpContent'), false);
    assert.equal(await t.text('smtpHelpBtn'), '❓');
    assert.deepEqual(await t.calls(), [], 'the help button saves nothing');

    await t.page.click('#smtpHelpBtn');
    await t.page.click('label:has(#photoEmail)');
    assert.equal(await t.visible('smtpHelpContent'), false);
    assert.equal(await t.text('smtpHelpBtn'), '❓');
    await t.page.click('label:has(#photoEmail)');
    assert.equal(await t.visible('smtpHelpContent'), false, 'stays closed when e-mail comes back');
    assert.equal((await t.saves()).length, 2);
  }));

test('failed saves write one console line each and keep the controls', () =>
  withPage(env, { answers: { save_guard_config: { error: 'disk full' },
    save_smtp_config: { error: 'denied' } } }, async (t) => {
    t.expectError(/^\[Corvix\] saveConfig failed: disk full$/);
    t.expectError(/^\[Corvix\] saveSmtpConfig failed: denied$/);
    await t.page.click('label:has(#lockWindows)');
    await t.settle();
    assert.equal(await t.checked('lockWindows'), false);
    assert.deepEqual(t.errors, ['[Corvix] saveConfig failed: disk full',
      '[Corvix] saveSmtpConfig failed: denied']);
  }));

test('get_config rejected: built-in state stays and get_smtp_config is not asked', () =>
  withPage(env, { answers: { get_config: { error: 'poisoned lock: another task failed inside' } } },
    async (t) => {
      assert.deepEqual(await t.commands(), START_COMMANDS.filter((c) => c !== 'get_smtp_config'));
      assert.equal(await t.text('sensitivityVal'), '中');
      assert.equal(await t.value('photoSavePath'), 'E:\\');
    }));

// A folder the core refuses is said under the field; the other settings go on being saved with
// the folder in force, until the field changes.
test('a refused photo folder: the reason under the field, other saves keep the old folder', () =>
  withPage(env, { config: { photoSavePath: '/home/me/照片/' } }, async (t) => {
    const refusal = '保存路径必须是完整的文件夹路径（“photos”是相对路径，照片会落到程序启动时所在的文件夹），'
      + '例如 /home/你的用户名/照片/ 或 ~/照片/';
    t.expectError(/^\[Corvix\] saveConfig failed: 保存路径必须是完整的文件夹路径/);
    await t.setAnswer('save_guard_config', { error: refusal });
    await t.page.fill('#photoSavePath', 'photos');
    await t.page.dispatchEvent('#photoSavePath', 'change');
    await t.settle();
    assert.equal(await t.visible('photoSavePathError'), true);
    assert.equal(await t.text('photoSavePathError'), '⚠️ ' + refusal);
    assert.equal(await t.page.getAttribute('#photoSavePath', 'aria-invalid'), 'true');
    assert.equal(await t.value('photoSavePath'), 'photos', 'what was typed stays to be mended');

    await t.setAnswer('save_guard_config', { value: null });
    await t.clearCalls();
    await t.page.click('label:has(#alarmSound)');
    await t.settle();
    assert.equal((await t.saves())[0].config.photoSavePath, '/home/me/照片/');
    assert.equal(await t.visible('photoSavePathError'), true);

    await t.clearCalls();
    await t.page.fill('#photoSavePath', '~/照片');
    assert.equal(await t.visible('photoSavePathError'), false);
    await t.page.dispatchEvent('#photoSavePath', 'change');
    await t.settle();
    assert.equal((await t.saves())[0].config.photoSavePath, '~/照片');
  }));

// 选择… opens the desktop's folder chooser at the folder in force; the chosen one is saved.
const CHOICES = [
  { name: 'a folder chosen', answer: { value: '/home/me/照片/入侵' }, field: '/home/me/照片/入侵',
    saved: true, error: null },
  { name: 'cancelled', answer: { value: null }, field: '~/照片', saved: false, error: null },
  { name: 'no chooser', answer: { error: '这里没有文件夹选择对话框，请直接输入文件夹路径' },
    field: '~/照片', saved: false, error: '⚠️ 这里没有文件夹选择对话框，请直接输入文件夹路径' },
];
for (const c of CHOICES) {
  test(`the folder chooser, ${c.name}`, () =>
    withPage(env, { config: { photoSavePath: '~/照片' }, answers: { choose_folder: c.answer } },
      async (t) => {
        await t.clearCalls();
        await t.page.click('#btnChooseFolder');
        await t.settle();
        const calls = await t.calls();
        assert.deepEqual(calls[0], { cmd: 'choose_folder', args: { start: '~/照片' },
          json: '{"start":"~/照片"}' });
        assert.equal(await t.value('photoSavePath'), c.field);
        const saves = await t.saves();
        assert.equal(saves.length, c.saved ? 1 : 0);
        if (c.saved) assert.equal(saves[0].config.photoSavePath, c.field);
        assert.equal(await t.visible('photoSavePathError'), c.error !== null);
        if (c.error) assert.equal(await t.text('photoSavePathError'), c.error);
        assert.equal(await t.page.evaluate(() => document.activeElement.id), 'btnChooseFolder');
      }));
}

test('armed with a password, the folder chooser is locked with the other settings', () =>
  withPage(env, { armed: true, config: { disarmPassword: '', passwordSet: true } }, async (t) => {
    assert.equal(await t.page.isDisabled('#btnChooseFolder'), true);
  }));
