// What the page tells the owner in words: readiness, the outbox, the test e-mail, a refused arming
// and the steps of an alarm. Writes screenshots of them into LIDWARD_SCREENSHOT_DIR.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, withPage } = require('./harness');

let env;
before(async () => { env = await setup({ scrollbars: true }); });
after(async () => { await env.teardown(); });

const SHOTS = process.env.LIDWARD_SCREENSHOT_DIR || path.join(__dirname, 'screenshots');

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await t.page.screenshot({ path: path.join(SHOTS, name + '.png'), animations: 'disabled' });
}

function item(id, state, text, detail) {
  return detail === undefined ? { id, state, text } : { id, state, text, detail };
}

const ALL_OK = { ok: true, items: [item('photo_folder', 'ok', '照片文件夹可写'),
  item('camera', 'ok', '摄像头可用'), item('email', 'ok', '邮件已设置'),
  item('lock', 'ok', '可以锁屏', 'loginctl (session 2)'), item('input', 'ok', '可以监视键盘和鼠标')] };
const WITH_WARNINGS = { ok: false, items: [
  item('photo_folder', 'ok', '照片文件夹可写'),
  item('camera', 'warning', '摄像头不可用，报警时改为截屏', 'python3-opencv is not installed'),
  item('email', 'off', '未开启邮件通知'),
  item('lock', 'warning', '找不到锁屏方式，报警时无法锁屏', 'no session locker found'),
  item('input', 'ok', '可以监视键盘和鼠标')] };
// What a real lock and a real send came to, as the core reports them.
const FROM_OUTCOMES = { ok: false, items: [
  item('photo_folder', 'ok', '照片将保存到 /home/me/照片/'),
  item('camera', 'ok', '摄像头可用'),
  item('email', 'failed', '上次发送失败（2026-05-02 10:00）：邮件服务器拒绝登录，请检查发件邮箱和授权码',
    'Email send failed: SMTP login refused: 535，使用程序自带的 send_email.py（/usr/share/lidward/send_email.py）'),
  item('lock', 'failed', '上次报警时未能锁屏（2026-05-02 10:00）：无法锁定屏幕：没有能锁屏的程序响应',
    'no session locker answered'),
  item('input', 'ok', '可以监视键盘和鼠标'),
  item('password', 'warning', '未设置撤防密码：布防后任何触碰（包括你自己移动鼠标去点托盘）都会触发警报，没有悄悄撤防的办法')] };
const ONLY_OFF = { ok: true, items: [item('photo_folder', 'ok', '照片文件夹可写'),
  item('email', 'off', '未开启邮件通知')] };

async function listLines(t, id) {
  return t.page.$$eval(`#${id} li`, (lis) => lis.map((li) => [
    [...li.classList].find((c) => c.startsWith('state-') && c !== 'state-line'),
    li.querySelector('.state-text').textContent,
    li.querySelector('.state-detail') ? li.querySelector('.state-detail').textContent : null]));
}

// What the section shows for each answer of get_readiness.
const READINESS = [
  { name: 'all ok: one line', answer: ALL_OK, summary: '✅ 一切就绪', list: false },
  { name: 'only switched-off items: ready, with the list', answer: ONLY_OFF,
    summary: '✅ 可以布防，部分功能未开启', list: true },
  { name: 'warnings: counted and listed with their details', answer: WITH_WARNINGS,
    summary: '⚠️ 有 2 项需要注意', list: true },
  { name: 'failed outcomes count as needing care, beside the warnings', answer: FROM_OUTCOMES,
    summary: '⚠️ 有 3 项需要注意', list: true },
];

for (const c of READINESS) {
  test(`readiness, ${c.name}`, () =>
    withPage(env, { answers: { get_readiness: { value: c.answer } } }, async (t) => {
      assert.equal(await t.visible('readiness'), true);
      assert.equal(await t.text('readinessSummary'), c.summary);
      assert.equal(await t.visible('readinessList'), c.list);
      assert.deepEqual(await listLines(t, 'readinessList'), c.answer.items.map((i) =>
        ['state-' + i.state, i.text, i.detail === undefined ? null : i.detail]));
      if (c.answer === WITH_WARNINGS) await shot(t, 'readiness-warnings');
      if (c.answer === FROM_OUTCOMES) await shot(t, 'readiness-outcomes');
    }));
}

test('readiness refused or malformed: the section goes, the page stays quiet', () =>
  withPage(env, { answers: { get_readiness: { error: 'unknown command: get_readiness' } } },
    async (t) => {
      assert.equal(await t.visible('readiness'), false);
      await t.setAnswer('get_readiness', { value: { ok: true } });
      await t.page.evaluate(() => document.getElementById('readinessRecheck').click());
      await t.settle();
      assert.equal(await t.visible('readiness'), false);
    }));

test('readiness is asked again after a save and on 重新检查, once per burst of saves', () =>
  withPage(env, { answers: { get_readiness: { value: ALL_OK } } }, async (t) => {
    await t.setAnswer('get_readiness', { hold: true });
    await t.clearCalls();
    await t.page.click('label:has(#alarmSound)');
    await t.page.click('label:has(#alarmSound)');
    await t.page.click('label:has(#alarmSound)');
    const asked = async () => (await t.commands()).filter((c) => c === 'get_readiness').length;
    assert.equal(await asked(), 1, 'one check in flight');
    assert.equal((await t.saves()).length, 3);
    await t.release('get_readiness', { value: WITH_WARNINGS });
    assert.equal(await asked(), 2, 'the saves during the check ask once more');
    await t.release('get_readiness', { value: ALL_OK });
    assert.equal(await t.text('readinessSummary'), '✅ 一切就绪');
    assert.equal(await asked(), 2);

    await t.page.click('#readinessRecheck');
    assert.equal(await asked(), 3);
    await t.release('get_readiness', { value: WITH_WARNINGS });
    assert.equal(await t.text('readinessSummary'), '⚠️ 有 2 项需要注意');
    const calls = await t.commands();
    assert.ok(calls.indexOf('save_smtp_config') < calls.indexOf('get_readiness'),
      'the check follows the save it is about');
  }));

test('arming: the warnings of guard-armed stand beside the armed state; disarming clears them', () =>
  withPage(env, { answers: { get_readiness: { value: ALL_OK } } }, async (t) => {
    await t.emit('guard-armed', { armed: true, readiness: WITH_WARNINGS });
    assert.equal(await t.text('statusLabel'), '已布防');
    assert.equal(await t.visible('armWarnings'), true);
    assert.deepEqual((await listLines(t, 'armWarnings')).map((l) => l[1]),
      ['摄像头不可用，报警时改为截屏', '找不到锁屏方式，报警时无法锁屏']);
    assert.equal(await t.text('readinessSummary'), '⚠️ 有 2 项需要注意', 'the section follows');
    await shot(t, 'armed-with-warnings');
    await t.emit('guard-disarmed', {});
    assert.equal(await t.visible('armWarnings'), false);

    await t.emit('guard-armed', { armed: true });
    assert.equal(await t.visible('armWarnings'), false, 'no readiness, nothing claimed');
    assert.equal(await t.text('readinessSummary'), '⚠️ 有 2 项需要注意', 'kept as it was');
  }));

// The arm button's refusal, as the core words it or as the bridge throws it.
const ARM_REFUSALS = [
  { name: 'a Wayland session', error: '无法在 Wayland 会话中布防：请登录 X11 会话',
    shows: '⚠️ 无法布防：无法在 Wayland 会话中布防：请登录 X11 会话' },
  { name: 'a full disk', error: 'the photo folder has no room left (0 MB free)',
    shows: '⚠️ 无法布防：the photo folder has no room left (0 MB free)' },
  { name: 'an empty refusal', error: '', shows: '⚠️ 无法布防：未知错误' },
];

for (const c of ARM_REFUSALS) {
  test(`arming refused for ${c.name}: the reason is on the page until the next try`, () =>
    withPage(env, { answers: { arm_guard: { error: c.error } } }, async (t) => {
      t.expectError(/^\[Corvix\] arm_guard failed:/);
      await t.page.click('#btnArm');
      await t.settle();
      assert.equal(await t.visible('armError'), true);
      assert.equal(await t.text('armError'), c.shows);
      assert.equal(await t.text('statusLabel'), '未布防');
      if (c.name === 'a Wayland session') await shot(t, 'arm-refused');
      await t.setAnswer('arm_guard', { value: null });
      await t.page.click('#btnArm');
      await t.settle();
      assert.equal(await t.visible('armError'), false);
      assert.equal(await t.text('statusLabel'), '已布防');
    }));
}

// An arming from the tray or the minimised window that failed is told on the page too.
test('arming refused elsewhere: guard-arm-failed puts the reason on the page', () =>
  withPage(env, {}, async (t) => {
    await t.emit('guard-arm-failed', { error: 'No space left on device' });
    assert.equal(await t.visible('armError'), true);
    assert.equal(await t.text('armError'), '⚠️ 无法布防：No space left on device');
    assert.equal(await t.text('statusLabel'), '未布防');
  }));

test('outbox: hidden when empty, shown from get_outbox and outbox-changed', () =>
  withPage(env, { answers: { get_outbox: { value: { waiting: 0, last_error: '', next_try: '' } } } },
    async (t) => {
      assert.equal(await t.visible('outbox'), false);
      await t.emit('outbox-changed', { waiting: 2, last_error: 'SMTP 连接超时',
        next_try: '2026-12-20 15:10' });
      assert.equal(await t.visible('outbox'), true);
      assert.deepEqual([await t.text('outboxCount'), await t.text('outboxError'),
        await t.text('outboxNext')], ['📮 有 2 封警报邮件等待发送', '上次失败：SMTP 连接超时',
        '下次重试：2026-12-20 15:10']);
      await shot(t, 'outbox');
      await t.emit('outbox-changed', { waiting: 1, last_error: '', next_try: '' });
      assert.equal(await t.text('outboxCount'), '📮 有 1 封警报邮件等待发送');
      assert.deepEqual([await t.visible('outboxError'), await t.visible('outboxNext')],
        [false, false]);
      await t.emit('outbox-changed', { waiting: 0 });
      assert.equal(await t.visible('outbox'), false);
    }));

test('outbox buttons: retry and drop show the answer; a refusal is shown in words', () =>
  withPage(env, { answers: { get_outbox: { value: { waiting: 3, last_error: 'x', next_try: 'y' } },
    retry_outbox: { value: { waiting: 1, last_error: '535 认证失败', next_try: '稍后' } },
    drop_outbox: { error: '无法删除 outbox 文件夹' } } }, async (t) => {
    assert.equal(await t.text('outboxCount'), '📮 有 3 封警报邮件等待发送');
    await t.page.click('#outboxRetry');
    await t.settle();
    assert.equal(await t.text('outboxCount'), '📮 有 1 封警报邮件等待发送');
    assert.equal(await t.text('outboxError'), '上次失败：535 认证失败');
    await t.page.click('#outboxDrop');
    await t.settle();
    assert.equal(await t.text('outboxError'), '清空失败：无法删除 outbox 文件夹');
    assert.deepEqual((await t.commands()).filter((c) => c.endsWith('_outbox')),
      ['get_outbox', 'retry_outbox', 'drop_outbox']);
    assert.equal(await t.page.isDisabled('#outboxDrop'), false);
  }));

test('outbox while armed with a password: retry works, the evidence cannot be dropped', () =>
  withPage(env, { armed: true, config: { disarmPassword: '', passwordSet: true },
    answers: { get_outbox: { value: { waiting: 1 } } } }, async (t) => {
    assert.equal(await t.page.isDisabled('#outboxDrop'), true);
    assert.equal(await t.page.isDisabled('#outboxRetry'), false);
    await t.page.evaluate(() => document.getElementById('outboxDrop').click());
    assert.equal((await t.commands()).includes('drop_outbox'), false);
  }));

// The test e-mail's outcome, as the core answers.
const TEST_EMAIL = [
  { name: 'sent', answer: { value: '测试邮件已发送到 owner@example.com' },
    shows: '✅ 测试邮件已发送到 owner@example.com', cls: 'result-ok' },
  { name: 'sent, no words', answer: { value: null }, shows: '✅ 测试邮件已发送，请查收',
    cls: 'result-ok' },
  // The owner's words once (no "发送失败：测试邮件发送失败:"), the server's beneath.
  { name: 'refused', answer: { error: '邮件服务器拒绝登录，请检查发件邮箱和授权码\n'
    + 'Email send failed: SMTP login refused: 535' },
  shows: '❌ 邮件服务器拒绝登录，请检查发件邮箱和授权码',
  detail: 'Email send failed: SMTP login refused: 535', cls: 'result-failed' },
  { name: 'refused in one line', answer: { error: 'send_email.py not found' },
    shows: '❌ send_email.py not found', cls: 'result-failed' },
];

for (const c of TEST_EMAIL) {
  test(`test e-mail ${c.name}: busy button, then the outcome under it`, () =>
    withPage(env, { config: { photoSendEmail: true },
      answers: { send_test_email: { hold: true } } }, async (t) => {
      assert.equal(await t.visible('testEmailRow'), true);
      await t.page.fill('#smtpUser', 's@example.com');
      await t.clearCalls();
      await t.page.click('#btnTestEmail');
      await t.settle();
      const cmds = await t.commands();
      assert.ok(cmds.indexOf('save_smtp_config') < cmds.indexOf('send_test_email'),
        'the sender typed last is saved before the mail goes');
      assert.equal(await t.page.isDisabled('#btnTestEmail'), true);
      assert.equal(await t.text('btnTestEmail'), '发送中...');
      assert.equal(await t.text('testEmailResult'), '⏳ 正在发送测试邮件…');
      await t.release('send_test_email', c.answer);
      const [said, small] = await t.page.evaluate(() => {
        const r = document.getElementById('testEmailResult');
        const d = r.querySelector('.state-detail');
        return [r.firstChild.textContent, d ? d.textContent : null];
      });
      assert.equal(said, c.shows);
      assert.equal(small, c.detail || null);
      assert.equal(await t.page.getAttribute('#testEmailResult', 'class'),
        'setting-hint test-email-result ' + c.cls);
      assert.equal(await t.page.isDisabled('#btnTestEmail'), false);
      assert.equal(await t.text('btnTestEmail'), '📨 发送测试邮件');
      await t.page.click('label:has(#photoEmail)');
      assert.deepEqual([await t.visible('testEmailRow'), await t.visible('testEmailResult')],
        [false, false]);
    }));
}

const PHOTO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ'
  + 'DwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

test('alarm steps: one line per step under the fixed texts, a later word replaces it', () =>
  withPage(env, { armed: true }, async (t) => {
    await t.emit('guard-triggered', { photo_path: '/p/x.jpg', photo: PHOTO });
    await t.emit('guard-alarm-step', { step: 'trigger', state: 'alarm',
      text: '触发原因：外接电源被拔掉，触发警报！' });
    const fixed = () => t.page.$$eval('#lockOverlay > div', (ds) => ds.map((d) => d.textContent));
    const shaking = () => t.page.evaluate(() =>
      getComputedStyle(document.getElementById('lockIcon')).animationName !== 'none');
    await t.emit('guard-alarm-step', { step: 'photo', state: 'ok', text: '照片已保存到 /p/x.jpg' });
    await t.emit('guard-alarm-step', { step: 'email', state: 'queued',
      text: '邮件未能发出，已放入待发队列：连接超时' });
    assert.deepEqual(await fixed(), ['🚨', '检测到未授权操作！', '正在拍照并锁定系统...']);
    assert.equal(await shaking(), true);
    // The last step: the status line says they have all come to an end, and the icon is still.
    await t.emit('guard-alarm-step', { step: 'lock', state: 'failed',
      text: '无法锁定屏幕：没有能锁屏的程序响应', detail: 'no session locker answered' });
    assert.deepEqual(await fixed(),
      ['🚨', '检测到未授权操作！', '所有步骤已结束，2 项未能完成（见下方）']);
    assert.equal(await shaking(), false);
    const order = await t.page.evaluate(() => {
      const sub = document.querySelector('.lock-sub').getBoundingClientRect();
      const steps = document.getElementById('alarmSteps').getBoundingClientRect();
      return steps.top >= sub.bottom;
    });
    assert.equal(order, true, 'below the fixed texts');
    assert.deepEqual(await listLines(t, 'alarmSteps'), [
      ['state-alarm', '触发原因：外接电源被拔掉，触发警报！', null],
      ['state-ok', '照片已保存到 /p/x.jpg', null],
      ['state-queued', '邮件未能发出，已放入待发队列：连接超时', null],
      ['state-failed', '无法锁定屏幕：没有能锁屏的程序响应', 'no session locker answered']]);
    await t.page.waitForFunction(() => {
      const p = document.getElementById('intruderPhoto');
      return p.dataset.drawnAt !== undefined && p.width === 1 && p.height === 1;
    });
    await shot(t, 'alarm-steps');

    await t.emit('guard-alarm-step', { step: 'email', state: 'ok', text: '' });
    assert.deepEqual((await listLines(t, 'alarmSteps')).map((l) => l.slice(0, 2)), [
      ['state-alarm', '触发原因：外接电源被拔掉，触发警报！'],
      ['state-ok', '照片已保存到 /p/x.jpg'], ['state-ok', '邮件完成'],
      ['state-failed', '无法锁定屏幕：没有能锁屏的程序响应']]);
    assert.equal((await fixed())[2], '所有步骤已结束，1 项未能完成（见下方）');
    await t.emit('guard-alarm-step', { step: 'lock', state: 'off', text: '未开启锁屏' });
    assert.equal((await fixed())[2], '✅ 所有步骤已完成');
    for (const junk of [null, 'x', { state: 'ok' }, { step: 3 }]) {
      await t.emit('guard-alarm-step', junk);
    }
    assert.equal((await listLines(t, 'alarmSteps')).length, 4, 'malformed steps change nothing');

    // The next alarm starts afresh.
    await t.emit('guard-triggered', { photo_path: '/p/y.jpg' });
    assert.deepEqual(await listLines(t, 'alarmSteps'), []);
    assert.equal((await fixed())[2], '正在拍照并锁定系统...');
    assert.equal(await shaking(), true);
  }));

// A second alarm without a photo of its own does not show the first one's intruder.
for (const payload of [{ photo_path: '/p/y.jpg', photo: null }, { photo_path: '/p/y.jpg' }, null]) {
  test(`an alarm with ${JSON.stringify(payload)} hides the previous photo`, () =>
    withPage(env, { armed: true }, async (t) => {
      await t.emit('guard-triggered', { photo_path: '/p/x.jpg', photo: PHOTO });
      await t.page.waitForFunction(() => document.getElementById('intruderPhoto').dataset.src);
      assert.equal(await t.visible('intruderPhoto'), true);
      await t.emit('guard-triggered', payload);
      assert.equal(await t.visible('intruderPhoto'), false);
      assert.equal(await t.page.getAttribute('#intruderPhoto', 'data-src'), null);
      assert.equal(await t.visible('lockOverlay'), true);
    }));
}

// The photo is placed after the alarm screen's first frame: an alarm without one that comes
// before that frame does not get the earlier alarm's photo afterwards.
test('a photo still on its way is dropped by the next alarm', () =>
  withPage(env, { armed: true }, async (t) => {
    await t.page.evaluate((photo) => {
      window.__test.emit('guard-triggered', { photo_path: '/p/x.jpg', photo });
      window.__test.emit('guard-triggered', { photo_path: '' });
    }, PHOTO);
    await t.page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
    assert.equal(await t.visible('intruderPhoto'), false);
    assert.equal(await t.page.getAttribute('#intruderPhoto', 'data-src'), null);
  }));

// Arming with a failed lock, a failed send and no password: the owner reads it before leaving.
test('arming says what failed last time and that there is no quiet way back', () =>
  withPage(env, {}, async (t) => {
    await t.emit('guard-armed', { armed: true, readiness: FROM_OUTCOMES });
    const lines = await listLines(t, 'armWarnings');
    assert.deepEqual(lines.map((l) => l[0]), ['state-failed', 'state-failed', 'state-warning']);
    assert.ok(lines[1][1].startsWith('上次报警时未能锁屏'), lines[1][1]);
    assert.ok(lines[2][1].startsWith('未设置撤防密码'), lines[2][1]);
    await shot(t, 'armed-with-warnings');
  }));
