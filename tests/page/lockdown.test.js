// Armed with a password: the settings locked, the password never in the page, and no way out of
// the program but the disarm dialog.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withPage, DEFAULT_CONFIG } = require('./harness');

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

// What the core answers while armed with a password, and after the disarm.
const LOCKED = { disarmPassword: '', passwordSet: true, disarmMode: 2, pwWindowSecs: 4 };
const REAL = { ...DEFAULT_CONFIG, disarmPassword: 'pw', passwordSet: true, disarmMode: 2,
  pwWindowSecs: 4 };

// Every control of the settings panel: disabled (true) or not, by id.
async function controls(t) {
  return t.page.evaluate(() => {
    const out = {};
    document.querySelectorAll('.settings-section input, .settings-section button').forEach((c) => {
      out[c.id] = c.disabled;
    });
    return out;
  });
}

async function assertLocked(t, locked) {
  const all = await controls(t);
  const { smtpHelpBtn, ...settings } = all;
  assert.ok(Object.keys(settings).length >= 14, 'every control is looked at');
  for (const [id, disabled] of Object.entries(settings)) assert.equal(disabled, locked, id);
  assert.equal(smtpHelpBtn, false, 'the help stays readable');
  assert.equal(await t.visible('settingsLockedHint'), locked);
}

async function waitFocus(t, id) {
  await t.page.waitForFunction((i) => document.activeElement && document.activeElement.id === i,
    id, { timeout: 2000 });
}

async function typeInDialog(t, text) {
  await waitFocus(t, 'disarmPasswordInput');
  await t.page.keyboard.type(text);
  await t.page.keyboard.press('Enter');
  await t.settle();
}

test('start-up armed with a password: locked, no password anywhere, the eye shows nothing', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await assertLocked(t, true);
    assert.equal(await t.value('disarmPassword'), '');
    assert.equal(await t.page.getAttribute('#disarmPassword', 'type'), 'password');
    assert.equal(await t.page.getAttribute('#disarmPassword', 'placeholder'), '已设置（布防中隐藏）');
    await t.page.click('#togglePasswordVis', { force: true });
    assert.equal(await t.page.getAttribute('#disarmPassword', 'type'), 'password');
    assert.equal(await t.visible('disarmModeRow'), true, 'the mode in force is shown');
    assert.equal(await t.text('statusDesc'), '监控中...移动鼠标或按键将触发警报');
    // The page still drops a password handed to it while armed with one.
    await t.setAnswer('get_config', { value: { ...REAL } });
    await t.emit('guard-armed', { armed: true });
    assert.equal(await t.value('disarmPassword'), '');
    assert.equal(await t.page.evaluate(() => document.body.innerHTML.includes('"pw"')), false);
  }));

test('a locked page saves nothing, whatever event a control fires', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await t.clearCalls();
    await t.page.evaluate(() => {
      document.querySelectorAll('.settings-section input, .settings-section button').forEach((c) => {
        for (const type of ['input', 'change', 'blur', 'click']) {
          c.dispatchEvent(new Event(type));
        }
      });
    });
    await t.settle();
    assert.deepEqual((await t.commands()).filter((c) => c.startsWith('save_')), []);
  }));

test('armed without a password: the settings stay usable', () =>
  withPage(env, { armed: true, config: { passwordSet: false } }, async (t) => {
    await assertLocked(t, false);
  }));

test('arming from the tray locks and wipes; the disarm unlocks and fetches the real settings', () =>
  withPage(env, { config: REAL }, async (t) => {
    await assertLocked(t, false);
    assert.equal(await t.value('disarmPassword'), 'pw');
    await t.page.click('#togglePasswordVis');
    assert.equal(await t.page.getAttribute('#disarmPassword', 'type'), 'text');

    await t.setAnswer('get_config', { value: { ...DEFAULT_CONFIG, ...LOCKED } });
    await t.emit('guard-armed', { armed: true });
    await assertLocked(t, true);
    assert.equal(await t.value('disarmPassword'), '');
    assert.equal(await t.page.getAttribute('#disarmPassword', 'type'), 'password');
    assert.equal(await t.text('togglePasswordVis'), '👁');

    await t.setAnswer('get_config', { value: REAL });
    await t.clearCalls();
    await t.page.click('#btnDisarm');
    await typeInDialog(t, 'pw');
    assert.deepEqual(await t.commands(),
      ['disarm_guard', 'get_config', 'get_away_summary', 'get_smtp_config']);
    await assertLocked(t, false);
    assert.equal(await t.value('disarmPassword'), 'pw');
    // The core's own event after it fetches nothing more.
    await t.emit('guard-disarmed', '');
    assert.deepEqual(await t.commands(),
      ['disarm_guard', 'get_config', 'get_away_summary', 'get_smtp_config']);
  }));

test('a silent disarm (guard-disarmed alone) unlocks and fetches the real settings', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await t.setAnswer('get_config', { value: REAL });
    await t.emit('guard-disarmed', '');
    await assertLocked(t, false);
    assert.equal(await t.value('disarmPassword'), 'pw');
  }));

test('an answer that predates the arming does not bring the password back', () =>
  withPage(env, { answers: { get_config: { hold: true } } }, async (t) => {
    await t.emit('guard-armed', { armed: true });
    await t.release('get_config', { value: REAL });  // asked at start-up
    await t.release('get_config', { value: { ...DEFAULT_CONFIG, ...LOCKED } });
    await assertLocked(t, true);
    assert.equal(await t.value('disarmPassword'), '');
  }));

test('the alarm locks a page that missed the arming', () =>
  withPage(env, { config: REAL }, async (t) => {
    await t.setAnswer('get_config', { value: { ...DEFAULT_CONFIG, ...LOCKED } });
    await t.emit('guard-triggered', { photo_path: '' });
    await assertLocked(t, true);
    assert.equal(await t.value('disarmPassword'), '');
    assert.equal(await t.visible('btnDisarm'), true);
  }));

for (const event of ['tray_exit_ad', 'window_close_requested']) {
  test(`${event} armed with a password: the dialog, and the end only after the disarm`, () =>
    withPage(env, { armed: true, config: LOCKED,
      answers: { disarm_guard: { error: '密码错误' } } }, async (t) => {
      t.expectError(/^\[Corvix\] disarm_guard failed: 密码错误$/);
      await t.clearCalls();
      await t.emit(event, null);
      assert.equal(await t.visible('disarmModal'), true);
      assert.equal(await t.visible('disarmQuitHint'), true);
      assert.equal(await t.text('disarmQuitHint'), '布防中，撤防后才能退出');
      await t.page.click('#disarmCancel');
      assert.equal(await t.visible('disarmModal'), false);

      await t.emit(event, null);
      await typeInDialog(t, 'nope');
      assert.equal(await t.visible('disarmError'), true);
      assert.deepEqual(await t.commands(), ['disarm_guard']);

      await t.setAnswer('disarm_guard', { value: null });
      // The pause after a wrong password: the dialog takes the next one once it is over.
      await t.page.waitForFunction(() => !document.getElementById('disarmConfirm').disabled);
      await t.page.keyboard.type('pw');
      await t.page.keyboard.press('Enter');
      await t.settle();
      const calls = await t.calls();
      assert.deepEqual(calls.map((c) => c.cmd), ['disarm_guard', 'disarm_guard', 'close_window']);
      assert.deepEqual(calls[1].args, { password: 'pw' });
    }));
}

test('the disarm button\'s dialog does not end the program, even after a quit was cancelled', () =>
  withPage(env, { armed: true, config: LOCKED }, async (t) => {
    await t.emit('tray_exit_ad', null);
    await t.page.click('#disarmCancel');
    await t.clearCalls();
    await t.page.click('#btnDisarm');
    assert.equal(await t.visible('disarmQuitHint'), false);
    await typeInDialog(t, 'pw');
    assert.equal((await t.commands()).includes('close_window'), false);
  }));

test('close_window refused: the page learns it is locked and asks for the disarm', () =>
  withPage(env, { answers: { close_window: { error: '布防中不能退出，请先撤防' } } }, async (t) => {
    await t.setAnswer('get_armed_status', { value: true });
    await t.setAnswer('get_config', { value: { ...DEFAULT_CONFIG, ...LOCKED } });
    await t.emit('tray_exit_ad', null);
    await t.page.waitForFunction(() =>
      !document.getElementById('disarmModal').classList.contains('hidden'), null, { timeout: 2000 });
    assert.equal(await t.visible('disarmQuitHint'), true);
    await assertLocked(t, true);
  }));
