// The page in the fixed 480×600 window, and the user manual. Writes screenshots for a person to
// look at into screenshots/ (not kept in the repository) or LIDWARD_SCREENSHOT_DIR.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setup, withPage, MANUAL, productVersion } = require('./harness');

let env;
const SHOTS = process.env.LIDWARD_SCREENSHOT_DIR || path.join(__dirname, 'screenshots');
before(async () => {
  env = await setup({ scrollbars: true });
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => { await env.teardown(); });

const everythingOpen = { disarmPassword: 'ab12', photoSendEmail: true, emailAddress: 'me@example.com' };

async function shot(t, name, opts = {}) {
  // Let the transitions of the switches and the card finish before the picture.
  await t.page.waitForTimeout(400);
  await t.page.screenshot({ path: path.join(SHOTS, name + '.png'), animations: 'disabled', ...opts });
}

// A stand-in intruder photo, drawn by the browser itself.
test('screenshot: the notice of a desktop without a tray', () =>
  withPage(env, {}, async (t) => {
    await t.emit('tray-unavailable', null);
    assert.equal(await t.visible('trayMissing'), true);
    await shot(t, 'no-tray-host');
  }));

async function drawPhoto(page) {
  return page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 640;
    c.height = 480;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 640, 480);
    grad.addColorStop(0, '#445');
    grad.addColorStop(1, '#998');
    g.fillStyle = grad;
    g.fillRect(0, 0, 640, 480);
    g.fillStyle = '#222';
    g.beginPath();
    g.arc(320, 200, 90, 0, Math.PI * 2);
    g.fill();
    g.fillRect(190, 300, 260, 180);
    return c.toDataURL('image/jpeg', 0.8);
  });
}

test('the body never scrolls; the content scrolls under the fixed header', () =>
  withPage(env, { config: everythingOpen }, async (t) => {
    await t.page.click('#smtpHelpBtn');
    const m = await t.page.evaluate(async () => {
      const sc = document.querySelector('.scroll-content');
      const header = document.querySelector('.title-bar');
      const before = { height: sc.clientHeight, scrollable: sc.scrollHeight > sc.clientHeight };
      sc.scrollTop = sc.scrollHeight;
      window.scrollTo(0, 10000);
      await new Promise((r) => requestAnimationFrame(r));
      const footer = document.querySelector('.footer').getBoundingClientRect();
      return {
        ...before,
        headerTop: header.getBoundingClientRect().top,
        headerHeight: header.getBoundingClientRect().height,
        bodyScroll: [document.scrollingElement.scrollTop, document.body.scrollHeight <= innerHeight],
        footerVisible: footer.bottom <= innerHeight && footer.top >= 48,
        horizontal: sc.scrollWidth <= sc.clientWidth,
      };
    });
    assert.deepEqual(m, { height: 552, scrollable: true, headerTop: 0, headerHeight: 48,
      bodyScroll: [0, true], footerVisible: true, horizontal: true });
    await shot(t, 'settings-scrolled');
  }));

test('switches, sliders, fields and mode buttons keep their sizes', () =>
  withPage(env, { config: everythingOpen }, async (t) => {
    const sizes = await t.page.evaluate(() => {
      const size = (sel) => [...document.querySelectorAll(sel)].map((n) => {
        const r = n.getBoundingClientRect();
        return `${Math.round(r.width)}x${Math.round(r.height)}`;
      });
      const uniq = (a) => [...new Set(a)];
      return {
        switches: uniq(size('.toggle-switch')),
        switchCount: size('.toggle-switch').length,
        sliders: uniq(size('.slider, .pw-slider').map((s) => s.split('x')[0])),
        fields: uniq(size('.email-input').map((s) => s.split('x')[0])),
        checkboxes: uniq([...document.querySelectorAll('.toggle-switch input')]
          .map((n) => getComputedStyle(n).opacity)),
        modeButtonsOnOneRow: (() => {
          const [a, b] = ['modeBtn1', 'modeBtn2'].map((id) =>
            document.getElementById(id).getBoundingClientRect());
          return a.top === b.top && b.left - a.right === 6;
        })(),
        rowsInside: [...document.querySelectorAll('.setting-row')].every((r) =>
          r.scrollWidth <= r.clientWidth),
      };
    });
    assert.deepEqual(sizes, { switches: ['44x24'], switchCount: 7, sliders: ['100'],
      fields: ['180'], checkboxes: ['0'], modeButtonsOnOneRow: true, rowsInside: true });
  }));

// The four displays a user meets, each photographed.
const DISPLAYS = [
  { name: 'disarmed', opts: {}, act: async () => {} },
  { name: 'armed', opts: { armed: true, config: { disarmPassword: 'ab12' } }, act: async () => {} },
  { name: 'alarm', opts: { armed: true },
    act: async (t) => t.emit('guard-triggered', { photo_path: 'x.jpg', photo: await drawPhoto(t.page) }) },
  { name: 'dialog', opts: { armed: true, config: { disarmPassword: 'ab12' },
    answers: { disarm_guard: { error: '密码错误' } } },
  act: async (t) => {
    t.expectError(/disarm_guard failed/);
    await t.page.click('#btnDisarm');
    await t.page.waitForFunction(() => document.activeElement.id === 'disarmPasswordInput');
    await t.page.keyboard.type('x');
    await t.page.keyboard.press('Enter');
    await t.settle();
  } },
  { name: 'dialog-over-alarm', opts: { armed: true, config: { disarmPassword: 'ab12' } },
    act: async (t) => {
      await t.emit('guard-triggered', { photo_path: 'x.jpg', photo: await drawPhoto(t.page) });
      await t.emit('show-disarm-dialog', '');
    } },
];

for (const d of DISPLAYS) {
  test(`screenshot: ${d.name}`, () => withPage(env, d.opts, async (t) => {
    await d.act(t);
    const overflow = await t.page.evaluate(() =>
      [...document.querySelectorAll('body *')].filter((n) => {
        if (n.getClientRects().length === 0 || n.closest('.scroll-content, head')) return false;
        const r = n.getBoundingClientRect();
        return r.left < 0 || r.right > innerWidth + 0.5;
      }).map((n) => n.id || n.className));
    assert.deepEqual(overflow, [], 'nothing sticks out sideways');
    await shot(t, d.name);
  }));
}

test('manual: title, seven sections in order, tables, FAQ', () =>
  withPage(env, { path: MANUAL, entry: 'none' }, async (t) => {
    assert.equal(await t.page.title(), 'Lidward 笔记本防盗保护 - 使用说明');
    assert.equal(await t.page.getAttribute('html', 'lang'), 'zh-CN');
    const sections = await t.page.$$eval('h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(sections, ['一、软件简介', '二、安装与启动', '三、界面说明', '四、核心功能',
      '五、设置选项一览', '六、系统托盘', '七、常见问题']);
    const sub4 = await t.page.$$eval('h3', (hs) => hs.map((h) => h.textContent)
      .filter((x) => /^4\.\d+ /.test(x)));
    assert.deepEqual(sub4, ['4.1 一键布防', '4.2 撤防与密码保护', '4.3 撤防模式', '4.4 密码窗口时长',
      '4.5 摄像头拍照', '4.6 邮件通知', '4.7 离开时自动布防', '4.8 报警画面', '4.9 离开期间的警报汇总',
      '4.10 合盖与拔电源报警']);
    // The program's own version, and what an owner needs to know before walking away.
    assert.equal(await t.page.textContent('.version'),
      `版本：v${productVersion()} ｜ 更新日期：2026年6月11日`);
    const text = await t.page.evaluate(() => document.body.innerText);
    for (const words of ['4.2.1 盲打撤防', '不需要先点击任何地方', '前 3 秒', '密码窗口时长',
      '只能识别小写字母和数字', '至少 30 秒再次触发', '4.6.1 待发邮件', '离开期间发生 N 次警报',
      '有警报待查看', '没有悄悄撤防的办法', '程序重启后依然存在', '至少 6 个字符',
      '警报画面的第一行写明触发原因']) {
      assert.ok(text.includes(words), words);
    }
    const tables = await t.page.$$eval('table', (ts) => ts.map((tb) =>
      [...tb.rows].map((r) => [...r.cells].map((c) => c.innerText))));
    assert.deepEqual(tables[0][0], ['选项', '说明', '默认值']);
    assert.equal(tables[0].length, 13);
    assert.deepEqual(tables[0].slice(7, 9).map((r) => r[0]), ['合盖时报警', '拔掉电源时报警']);
    assert.deepEqual(tables[0][10],
      ['保存路径', '本地照片保存位置，须为完整路径，可点击“选择…”挑选',
        '%USERPROFILE%\\Pictures\\Lidward\\']);
    assert.deepEqual(tables[1].map((r) => r[0]), ['菜单项', '显示主界面', '布防', '撤防', '退出']);
    const faq = await t.page.$$eval('h3', (hs) => hs.filter((h) => h.textContent.startsWith('Q：'))
      .map((h) => h.nextElementSibling.textContent.startsWith('A：')));
    assert.deepEqual(faq, [true, true, true, true, true, true]);
    const heading = await t.page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('h1'));
      return [s.fontSize, s.color, s.textAlign, s.borderBottomWidth];
    });
    assert.deepEqual(heading, ['28px', 'rgb(26, 26, 46)', 'center', '3px']);
    await shot(t, 'manual');
    await shot(t, 'manual-full', { fullPage: true });
    await t.page.goto(env.origin + MANUAL + '#linux');
    await shot(t, 'manual-linux-full', { fullPage: true });
  }));
