// Arming, disarming, the alarm screen and the core's events as the owner sees them.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withPage } = require('./harness');

let env;
before(async () => { env = await setup(); });
after(async () => { await env.teardown(); });

// A tiny valid PNG (1×1), enough to prove the data URL reaches the image.
const PHOTO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function display(t) {
  return t.page.evaluate(() => {
    const vis = (id) => document.getElementById(id).getClientRects().length > 0;
    return {
      card: document.getElementById('statusCard').className,
      icon: document.getElementById('statusIcon').textContent,
      label: document.getElementById('statusLabel').textContent,
      desc: document.getElementById('statusDesc').textContent,
      arm: vis('btnArm'),
      disarm: vis('btnDisarm'),
      alarm: vis('lockOverlay'),
      dialog: vis('disarmModal'),
    };
  });
}

const DISARMED = { card: 'status-card', icon: '🔓', label: '未布防', desc: '点击下方按钮启用防盗保护',
  arm: true, disarm: false, alarm: false, dialog: false };
const ARMED_PW = { card: 'status-card armed', icon: '🔒', label: '已布防',
  desc: '监控中...移动鼠标或按键将触发警报', arm: false, disarm: true, alarm: false, dialog: false };
const ARMED_NOPW = { ...ARMED_PW, desc: '监控中...任何操作将触发警报' };
const ALARM = { card: 'status-card triggered', icon: '🚨', label: '警报触发！',
  desc: '检测到未授权操作，正在拍照并锁定...', alarm: true };

async function focusedId(t) {
  return t.page.evaluate(() => (document.activeElement ? document.activeElement.id : ''));
}

async function waitFocus(t, id) {
  await t.page.waitForFunction((i) => document.activeElement && document.activeElement.id === i,
    id, { timeout: 2000 });
}

test('arming: busy button, then the armed display and the console lines', () =>
  withPage(env, { answers: { arm_guard: { hold: true } } }, async (t) => {
    assert.deepEqual(await display(t), DISARMED);
    await t.clearCalls();
    await t.page.click('#btnArm');
    assert.equal(await t.text('btnArm'), '布防中...');
    assert.equal(await t.page.isDisabled('#btnArm'), true);
    assert.deepEqual(await t.calls(), [{ cmd: 'arm_guard', args: {}, json: '{}' }]);
    await t.release('arm_guard', { value: null });
    assert.deepEqual(await display(t), ARMED_NOPW);
    assert.equal(await t.text('btnArm'), '🛡️ 立即布防');
    assert.equal(await t.page.isDisabled('#btnArm'), false);
    assert.deepEqual(t.logs.filter((l) => l.startsWith('[Corvix]')),
      ['[Corvix] btnArm clicked, isArmed: false', '[Corvix] arm_guard success']);
    // The core's own event after arming changes nothing.
    await t.emit('guard-armed', { armed: true });
    assert.deepEqual(await display(t), ARMED_NOPW);
  }));

test('arming fails: disarmed display, usable button, one console error', () =>
  withPage(env, { answers: { arm_guard: { error: 'XGetImage failed' } } }, async (t) => {
    t.expectError(/^\[Corvix\] arm_guard failed: XGetImage failed$/);
    await t.page.click('#btnArm');
    await t.settle();
    assert.deepEqual(await display(t), DISARMED);
    assert.equal(await t.text('btnArm'), '🛡️ 立即布防');
    assert.equal(await t.page.isDisabled('#btnArm'), false);
    assert.equal(t.errors.length, 1);
  }));

test('start-up while armed, and the armed/disarmed events', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' } }, async (t) => {
    assert.deepEqual(await display(t), ARMED_PW);
    await t.emit('guard-disarmed', '');
    assert.deepEqual(await display(t), DISARMED);
    await t.emit('guard-armed', { armed: true });
    assert.deepEqual(await display(t), ARMED_PW);
    assert.equal((await t.commands()).filter((c) => c === 'disarm_guard').length, 0);
  }));

// Each path from the armed display back to disarmed, or not.
const DISARM_PATHS = [
  { name: 'button without a password', password: '',
    act: (t) => t.page.click('#btnDisarm'), args: {}, ends: DISARMED },
  { name: 'dialog and confirm button', password: 'ab12',
    act: async (t) => {
      await t.page.click('#btnDisarm');
      await waitFocus(t, 'disarmPasswordInput');
      await t.page.keyboard.type('ab12');
      await t.page.click('#disarmConfirm');
    }, args: { password: 'ab12' }, ends: DISARMED },
  { name: 'dialog and the Enter key', password: 'ab12',
    act: async (t) => {
      await t.page.click('#btnDisarm');
      await waitFocus(t, 'disarmPasswordInput');
      await t.page.keyboard.type('ab12');
      await t.page.keyboard.press('Enter');
    }, args: { password: 'ab12' }, ends: DISARMED },
  { name: 'dialog cancelled', password: 'ab12',
    act: async (t) => {
      await t.page.click('#btnDisarm');
      await t.page.fill('#disarmPasswordInput', 'ab');
      await t.page.click('#disarmCancel');
    }, args: null, ends: ARMED_PW },
  { name: 'password of spaces still asks', password: '   ',
    act: async (t) => {
      // Locked, the rows show the guard's settings in force whatever the password is.
      assert.equal(await t.visible('disarmModeRow'), true, 'mode rows show, locked');
      await t.page.click('#btnDisarm');
      assert.equal(await t.visible('disarmModal'), true, 'the dialog opens');
      await t.page.fill('#disarmPasswordInput', '   ');
      await t.page.click('#disarmConfirm');
    }, args: { password: '   ' }, ends: DISARMED },
];

for (const c of DISARM_PATHS) {
  test(`disarming: ${c.name}`, () =>
    withPage(env, { armed: true, config: { disarmPassword: c.password } }, async (t) => {
      await t.clearCalls();
      await c.act(t);
      await t.settle();
      const disarms = (await t.calls()).filter((x) => x.cmd === 'disarm_guard');
      assert.deepEqual(disarms.map((x) => x.args), c.args === null ? [] : [c.args]);
      assert.deepEqual(await display(t), c.ends);
    }));
}

test('dialog opening empties the field, hides the old error and focuses 100 ms later', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' } }, async (t) => {
    await t.page.click('#btnDisarm');
    await t.page.fill('#disarmPasswordInput', 'left over');
    await t.page.click('#disarmCancel');
    await t.page.evaluate(() => document.getElementById('btnDisarm').focus());
    // When the focus came, measured in the page: a busy machine can only make it later.
    const clickedAt = await t.page.evaluate(() => {
      window.focusedAt = null;
      document.getElementById('disarmPasswordInput').addEventListener(
        'focus', () => { window.focusedAt = performance.now(); }, { once: true });
      return performance.now();
    });
    await t.page.click('#btnDisarm');
    assert.equal(await t.value('disarmPasswordInput'), '');
    assert.equal(await t.visible('disarmError'), false);
    await waitFocus(t, 'disarmPasswordInput');
    const focusedAt = await t.page.evaluate(() => window.focusedAt);
    assert.ok(focusedAt - clickedAt >= 95, 'focused ' + (focusedAt - clickedAt) + ' ms after');
    assert.equal(await t.page.getAttribute('#disarmPasswordInput', 'placeholder'), '请输入密码');
    assert.equal(await t.page.textContent('#disarmModal .modal-title'), '🔒 输入撤防密码');
  }));

test('wrong password: message, field emptied and focused, still armed', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' },
    answers: { disarm_guard: { error: '密码错误' } } }, async (t) => {
    t.expectError(/^\[Corvix\] disarm_guard failed: 密码错误$/);
    await t.page.click('#btnDisarm');
    await waitFocus(t, 'disarmPasswordInput');
    await t.page.keyboard.type('nope');
    await t.page.keyboard.press('Enter');
    await t.settle();
    assert.equal(await t.visible('disarmError'), true);
    assert.equal(await t.value('disarmPasswordInput'), '');
    assert.deepEqual(await display(t), { ...ARMED_PW, dialog: true });
    // A brief pause before the next try: neither Enter nor the button asks again meanwhile.
    assert.equal(await t.text('disarmError'), '密码错误，请稍候再试');
    assert.equal(await t.page.isDisabled('#disarmConfirm'), true);
    await t.clearCalls();
    await t.page.keyboard.press('Enter');
    assert.deepEqual(await t.commands(), []);
    await t.page.waitForFunction(() => !document.getElementById('disarmConfirm').disabled,
      null, { timeout: 3000 });
    assert.equal(await t.text('disarmError'), '密码错误，请重试');
    await waitFocus(t, 'disarmPasswordInput');
    // The next try that succeeds closes the dialog.
    await t.setAnswer('disarm_guard', { value: null });
    await t.page.keyboard.type('pw');
    await t.page.click('#disarmConfirm');
    await t.settle();
    assert.deepEqual(await display(t), DISARMED);
  }));

// After wrong tries the core's own wait is what the owner reads, also once the page's pause ends.
test('a try within the core\'s wait: its words stay past the pause', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' },
    answers: { disarm_guard: { error: '尝试次数过多，请 2 秒后再试' } } }, async (t) => {
    t.expectError(/^\[Corvix\] disarm_guard failed: 尝试次数过多，请 2 秒后再试$/);
    await t.page.click('#btnDisarm');
    await waitFocus(t, 'disarmPasswordInput');
    await t.page.keyboard.type('pw');
    await t.page.keyboard.press('Enter');
    await t.settle();
    assert.equal(await t.text('disarmError'), '尝试次数过多，请 2 秒后再试');
    await t.page.waitForFunction(() => !document.getElementById('disarmConfirm').disabled,
      null, { timeout: 3000 });
    assert.equal(await t.text('disarmError'), '尝试次数过多，请 2 秒后再试');
    assert.equal(await t.value('disarmPasswordInput'), '');
    await waitFocus(t, 'disarmPasswordInput');
    assert.deepEqual(await display(t), { ...ARMED_PW, dialog: true });
  }));

test('show-disarm-dialog with a page password opens the dialog and sends nothing', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' } }, async (t) => {
    await t.clearCalls();
    assert.equal(await t.emit('show-disarm-dialog', ''), 1);
    assert.equal(await t.visible('disarmModal'), true);
    await waitFocus(t, 'disarmPasswordInput');
    assert.deepEqual(await t.calls(), []);
  }));

test('show-disarm-dialog without a page password disarms; a refusal only logs', () =>
  withPage(env, { armed: true, answers: { disarm_guard: { error: '密码错误' } } }, async (t) => {
    t.expectError(/^\[Corvix\] disarm_guard failed: 密码错误$/);
    await t.clearCalls();
    await t.emit('show-disarm-dialog', '');
    assert.deepEqual(await t.calls(), [{ cmd: 'disarm_guard', args: {}, json: '{}' }]);
    assert.deepEqual(await display(t), ARMED_NOPW);
    assert.equal(t.errors.length, 1);
    await t.setAnswer('disarm_guard', { value: null });
    await t.emit('show-disarm-dialog', '');
    assert.deepEqual(await display(t), DISARMED);
  }));

test('alarm screen with the photo; the dialog opens above it; disarming clears it', () =>
  withPage(env, { armed: true, config: { disarmPassword: 'pw' } }, async (t) => {
    await t.emit('guard-triggered', { photo_path: '/p/intruder_1.png', photo: PHOTO });
    assert.deepEqual(await display(t), { ...ARMED_PW, ...ALARM });
    // The photo follows the screen's first frame.
    await t.page.waitForFunction(() => {
      const p = document.getElementById('intruderPhoto');
      return p.dataset.drawnAt !== undefined && p.width === 1 && p.height === 1;
    });
    assert.equal(await t.page.getAttribute('#intruderPhoto', 'data-src'), PHOTO);
    assert.equal(await t.visible('intruderPhoto'), true);
    // The alarm screen covers the whole page: nothing under it can be reached.
    const top = await t.page.evaluate(() =>
      [[10, 10], [240, 150], [470, 590]].map(([x, y]) =>
        document.elementFromPoint(x, y).closest('#lockOverlay') !== null));
    assert.deepEqual(top, [true, true, true]);
    // "guard-armed" during the alarm restores the card, not the screen over it.
    await t.emit('guard-armed', { armed: true });
    assert.deepEqual(await display(t), { ...ARMED_PW, alarm: true });

    await t.emit('show-disarm-dialog', '');
    await waitFocus(t, 'disarmPasswordInput');
    const onTop = await t.page.evaluate(() => {
      const r = document.querySelector('.modal-box').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 10);
      return hit.closest('#disarmModal') !== null;
    });
    assert.equal(onTop, true, 'the dialog lies above the alarm screen');
    await t.page.keyboard.type('pw');
    await t.page.keyboard.press('Enter');
    await t.settle();
    assert.deepEqual(await display(t), DISARMED);
  }));

// A photo the shell hands over after the screen's frame: it is placed when it comes, unless a
// newer alarm has taken the screen meanwhile.
test('a photo that comes later is placed, but not over a newer alarm', () =>
  withPage(env, { armed: true }, async (t) => {
    const later = (tag) => t.page.evaluate(([e, tag]) => {
      window.__later = window.__later || {};
      const photo = new Promise((r) => { window.__later[tag] = r; });
      window.__test.emit(e, { photo_path: '/p/' + tag + '.bmp', photo });
    }, ['guard-triggered', tag]);
    await later('a');
    await t.settle();
    assert.deepEqual(await display(t), { ...ARMED_NOPW, ...ALARM });
    assert.equal(await t.visible('intruderPhoto'), false);
    await t.page.evaluate((p) => window.__later.a(p), PHOTO);
    await t.page.waitForFunction(() => {
      const p = document.getElementById('intruderPhoto');
      return p.dataset.drawnAt !== undefined && p.width === 1 && p.height === 1;
    });
    assert.equal(await t.visible('intruderPhoto'), true);

    await later('b');
    await t.emit('guard-triggered', { photo_path: '' });
    await t.page.evaluate((p) => window.__later.b(p), PHOTO);
    await t.settle();
    assert.equal(await t.visible('intruderPhoto'), false);
    assert.equal(await t.page.getAttribute('#intruderPhoto', 'data-src'), null);
  }));

test('alarm without a photo keeps the image hidden; a later disarm event clears it', () =>
  withPage(env, { armed: true }, async (t) => {
    await t.emit('guard-triggered', { photo_path: '' });
    assert.deepEqual(await display(t), { ...ARMED_NOPW, ...ALARM });
    assert.equal(await t.visible('intruderPhoto'), false);
    await t.emit('guard-disarmed', '');
    assert.deepEqual(await display(t), DISARMED);
  }));

// The photo folder could not take the photo: the alarm screen says where it went instead, and
// why; an alarm whose photo is where it should be says nothing of the last one's.
const OURS = '/home/u/.config/lidward/photos/intruder_1.bmp';
const FALLBACKS = [
  { name: 'with a reason', payload: { photo_path: OURS, photo: PHOTO,
    photo_fallback: { folder: 'E:\\', reason: ' The device is not ready. (os error 21) ' } },
    text: '⚠️ 照片文件夹 E:\\ 无法使用（The device is not ready. (os error 21)），照片已改存到 ' + OURS },
  { name: 'without one', payload: { photo_path: OURS, photo_fallback: { folder: '/mnt/usb/' } },
    text: '⚠️ 照片文件夹 /mnt/usb/ 无法使用，照片已改存到 ' + OURS },
  { name: 'but no photo', payload: { photo_path: '', photo_fallback: { folder: '/mnt/usb/' } },
    text: null },
  { name: 'of no shape', payload: { photo_path: OURS, photo_fallback: 'E:\\' }, text: null },
];
for (const c of FALLBACKS) {
  test(`alarm with the photo in the program's folder, ${c.name}`, () =>
    withPage(env, { armed: true }, async (t) => {
      await t.emit('guard-triggered', c.payload);
      assert.deepEqual(await display(t), { ...ARMED_NOPW, ...ALARM });
      assert.equal(await t.visible('photoFallback'), c.text !== null);
      assert.equal(await t.text('photoFallback'), c.text === null ? '' : c.text);
      await t.emit('guard-triggered', { photo_path: '/p/intruder_2.bmp', photo: PHOTO });
      assert.equal(await t.visible('photoFallback'), false);
      assert.equal(await t.text('photoFallback'), '');
    }));
}

// Without a password in force the program ends at once, dialog open or not; with one, see
// lockdown.test.js.
const QUIT_AT_ONCE = [
  { name: 'not armed', armed: false, config: { disarmPassword: 'pw' } },
  { name: 'armed without a password', armed: true, config: {} },
];
for (const event of ['tray_exit_ad', 'window_close_requested']) {
  for (const c of QUIT_AT_ONCE) {
    test(`${event} ${c.name} invokes close_window at once`, () =>
      withPage(env, { armed: c.armed, config: c.config }, async (t) => {
        await t.clearCalls();
        await t.emit(event, null);
        assert.equal(await t.visible('disarmModal'), false);
        assert.deepEqual(await t.calls(), [{ cmd: 'close_window', args: {}, json: '{}' }]);
      }));
  }
}

test('the page listens to exactly its eleven events', () =>
  withPage(env, {}, async (t) => {
    const names = await t.page.evaluate(() => Object.keys(window.__test.listeners));
    assert.deepEqual(names.sort(), ['guard-alarm-step', 'guard-arm-failed', 'guard-armed',
      'guard-disarmed', 'guard-triggered', 'outbox-changed', 'show-disarm-dialog', 'tray-available',
      'tray-unavailable', 'tray_exit_ad', 'window_close_requested']);
  }));
