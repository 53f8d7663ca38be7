// The away summary: what happened while the owner was away, from the core's record, until the
// owner dismisses it. Writes screenshots into LIDWARD_SCREENSHOT_DIR.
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

// A 2×2 BMP the page can draw, as a thumbnail from the core.
const THUMB = 'data:image/bmp;base64,Qk1GAAAAAAAAADYAAAAoAAAAAgAAAAIAAAABABgAAAAAABAAAAATCwAAEwsAAAAA'
  + 'AAAAAAAAAAD/AAD/AAAAAP8AAP8AAA==';

const STEPS = [
  { step: 'photo', state: 'ok', text: '照片已保存: /home/me/照片/intruder_20260502_100000.bmp' },
  { step: 'email', state: 'queued', text: '邮件未能发送，已放入待发队列稍后重试：邮件服务器拒绝连接，请检查 SMTP 服务器和端口',
    detail: 'Email send failed: ConnectionRefusedError: [Errno 111] Connection refused' },
  { step: 'lock', state: 'failed', text: '无法锁定屏幕：没有能锁屏的程序响应',
    detail: 'no session locker answered' },
];
// Three alarms, two of them kept with their details (the record keeps the newest).
const SUMMARY = {
  count: 3,
  alarms: [
    { id: 7, time: '2026-05-02 10:00:00', photo_path: '/home/me/照片/intruder_20260502_100000.bmp',
      steps: STEPS },
    { id: 8, time: '2026-05-02 10:00:30', photo_path: '', steps: [STEPS[1]] },
  ],
};

async function entries(t) {
  return t.page.$$eval('#awayList > li', (lis) => lis.map((li) => ({
    time: li.querySelector('.away-time').textContent,
    photo: !!li.querySelector('.away-photo'),
    steps: [...li.querySelectorAll('.state-line')].map((l) => [
      [...l.classList].find((c) => c.startsWith('state-') && c !== 'state-line'),
      l.querySelector('.state-text').textContent,
      l.querySelector('.state-detail') ? l.querySelector('.state-detail').textContent : null]),
  })));
}

test('after alarms the page says how many, when, with photos and steps, until dismissed', () =>
  withPage(env, { answers: { get_away_summary: { value: SUMMARY },
    get_away_photo: { value: THUMB } } }, async (t) => {
    assert.equal(await t.visible('awaySummary'), true);
    assert.equal(await t.text('awayTitle'), '🚨 离开期间发生 3 次警报');
    // The newest first, each with its number among all three.
    assert.deepEqual(await entries(t), [
      { time: '第 3 次 · 10:00:30（5月2日）', photo: false,
        steps: [['state-queued', STEPS[1].text, STEPS[1].detail]] },
      { time: '第 2 次 · 10:00:00（5月2日）', photo: true,
        steps: STEPS.map((s) => ['state-' + s.state, s.text, s.detail || null]) },
    ]);
    assert.equal(await t.text('awayMore'), '另有 1 次较早的警报没有列出');
    const calls = await t.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'get_away_photo').map((c) => c.args), [{ id: 7 }]);
    await t.page.waitForFunction(() => {
      const img = document.querySelector('.away-photo img');
      return img && img.naturalWidth === 2;
    });
    // It comes first, above the state card's buttons.
    assert.equal(await t.page.evaluate(() =>
      document.getElementById('awaySummary').getBoundingClientRect().bottom <=
      document.querySelector('.btn-row').getBoundingClientRect().top), true);
    fs.mkdirSync(SHOTS, { recursive: true });
    await t.page.screenshot({ path: path.join(SHOTS, 'away-summary.png'), animations: 'disabled' });

    // The photo and its folder open through the core, by the alarm's id alone.
    await t.clearCalls();
    await t.page.click('.away-photo');
    await t.page.click('#awayFolder');
    assert.deepEqual((await t.calls()).map((c) => [c.cmd, c.args]),
      [['open_away_photo', { id: 7 }], ['open_photo_folder', { id: 7 }]]);

    await t.clearCalls();
    await t.page.click('#awayDismiss');
    await t.settle();
    assert.deepEqual(await t.commands(), ['dismiss_away_summary']);
    assert.equal(await t.visible('awaySummary'), false);
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'btnArm');
  }));

test('no alarms, or armed: no summary; a disarm asks again', () =>
  withPage(env, { armed: true, answers: { get_away_summary: { value: SUMMARY } } }, async (t) => {
    assert.equal(await t.visible('awaySummary'), false);
    assert.equal((await t.commands()).includes('get_away_summary'), false);
    await t.emit('guard-disarmed', '');
    assert.equal(await t.visible('awaySummary'), true);
    await t.emit('guard-armed', { armed: true });
    assert.equal(await t.visible('awaySummary'), false);
    await t.setAnswer('get_away_summary', { value: { count: 0, alarms: [] } });
    await t.emit('guard-disarmed', '');
    assert.equal(await t.visible('awaySummary'), false);
  }));

test('a refused dismissal or photo says why and keeps the summary', () =>
  withPage(env, { answers: { get_away_summary: { value: SUMMARY },
    get_away_photo: { error: '照片文件不存在: /home/me/照片/x.bmp' },
    open_away_photo: { error: '照片文件不存在: /home/me/照片/x.bmp' },
    dismiss_away_summary: { error: '布防中不能清除警报记录，请先撤防' } } }, async (t) => {
    await t.page.waitForFunction(() => document.querySelector('.away-photo-missing'));
    await t.page.click('.away-photo');
    await t.settle();
    assert.equal(await t.text('awayError'), '⚠️ 照片文件不存在: /home/me/照片/x.bmp');
    await t.page.click('#awayDismiss');
    await t.settle();
    assert.equal(await t.text('awayError'), '⚠️ 布防中不能清除警报记录，请先撤防');
    assert.equal(await t.visible('awaySummary'), true);
  }));

for (const junk of [null, 'x', { count: 'many' }, { count: 2, alarms: 'none' }]) {
  test(`a summary answer of ${JSON.stringify(junk)} shows nothing amiss`, () =>
    withPage(env, { answers: { get_away_summary: { value: junk } } }, async (t) => {
      const shown = await t.visible('awaySummary');
      if (shown) {
        assert.equal(await t.text('awayTitle'), '🚨 离开期间发生 2 次警报');
        assert.deepEqual(await entries(t), []);
      }
    }));
}
