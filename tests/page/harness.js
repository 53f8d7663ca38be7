// Shared test plumbing: serves dist/ on loopback, launches Debian's Chromium through
// playwright-core, and opens the control page with the scripted bridge installed.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { installScriptedBridge } = require('./bridge');

const ROOT = path.resolve(__dirname, '..', '..');
const DIST = path.join(ROOT, 'dist');
const MANUAL = '/Lidward_使用说明.html';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// The program's version, as the build puts it into the pages (project(... VERSION x.y.z)).
function productVersion() {
  const m = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8')
    .match(/project\(lidward VERSION (\d+\.\d+\.\d+)/);
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1];
}

// The policy the desktop shell sends with the control page, read from the shell's own header.
function shellCsp() {
  const src = fs.readFileSync(path.join(ROOT, 'src', 'shell', 'assets.h'), 'utf8');
  const m = src.match(/kContentSecurityPolicy\s*=\s*((?:"[^"]*"\s*)+);/);
  if (!m) throw new Error('kContentSecurityPolicy not found in src/shell/assets.h');
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join('');
}

const DEFAULT_CONFIG = Object.freeze({
  autoActivate: false,
  photoSaveLocal: true,
  photoSavePath: 'E:\\',
  photoSendEmail: false,
  emailAddress: '',
  sensitivity: 3,
  alarmSound: true,
  lockWindows: true,
  disarmPassword: '',
  disarmMode: 1,
  pwWindowSecs: 3,
  alarmOnLidClose: true,
  alarmOnUnplug: true,
});
const DEFAULT_SMTP = Object.freeze({
  smtp_user: '', smtp_pass: '', smtpHost: 'smtp.163.com', smtpPort: 465,
});
// What a save sends of the default sender settings.
const DEFAULT_SMTP_SAVE = Object.freeze({
  smtpUser: '', smtpPass: '', smtpHost: 'smtp.163.com', smtpPort: 465,
});
const CONFIG_KEYS = Object.keys(DEFAULT_CONFIG);
// What the page asks at start-up with the bridge present, in order.
const START_COMMANDS = Object.freeze(['get_armed_status', 'get_config', 'shell:app_version',
  'get_outbox', 'get_away_summary', 'get_smtp_config', 'get_readiness']);

function findChromium() {
  if (process.env.LIDWARD_CHROMIUM) return process.env.LIDWARD_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* next */ }
    }
  }
  throw new Error('chromium not found on PATH (install it with scripts/install-deps)');
}

function startServer() {
  const csp = shellCsp();
  const names = new Set(fs.readdirSync(DIST));
  const server = http.createServer((req, res) => {
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\//, '');
    } catch {
      name = '';
    }
    if (name === '') name = 'index.html';
    if (!names.has(name) || name.includes('/')) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': MIME[path.extname(name)] || 'application/octet-stream' };
    // The manual carries its own inline style and its own policy (see its meta element).
    if (name.endsWith('.html') && '/' + name !== MANUAL) headers['Content-Security-Policy'] = csp;
    let body = fs.readFileSync(path.join(DIST, name));
    // As the build embeds them: with the program's version.
    if (name.endsWith('.html')) {
      body = Buffer.from(body.toString('utf8').replaceAll('@LIDWARD_VERSION@', productVersion()));
    }
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` });
    });
  });
}

// One browser, one window size and one server per test file; a new page per test.
// opts.scrollbars: draw scroll bars (headless hides them by default), for screenshots.
async function setup(opts = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lidward-page-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, env,
    ignoreDefaultArgs: opts.scrollbars ? ['--hide-scrollbars'] : [] });
  const context = await browser.newContext({ viewport: { width: 480, height: 600 },
    deviceScaleFactor: 1 });
  const { server, origin } = await startServer();
  return {
    browser,
    context,
    origin,
    async teardown() {
      await browser.close();
      await new Promise((r) => server.close(r));
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// Opens a page with the bridge of opts and runs fn; afterwards asserts that the page logged no
// console error, threw nothing and violated no policy beyond what the test declared expected.
//   opts.entry ('both'), opts.config (merged over the defaults), opts.smtp, opts.answers,
//   opts.platform (null: none), opts.path ('/index.html'), opts.armed (get_armed_status answer)
async function withPage(env, opts, fn) {
  const page = await env.context.newPage();
  const errors = [];
  const logs = [];
  const expected = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
    else logs.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push('pageerror: ' + err.message));
  await page.route((url) => !url.href.startsWith(env.origin), (route) => route.abort());

  const answers = {
    get_armed_status: { value: opts.armed === true },
    get_config: { value: { ...DEFAULT_CONFIG, ...(opts.config || {}) } },
    get_smtp_config: { value: { ...DEFAULT_SMTP, ...(opts.smtp || {}) } },
    ...(opts.answers || {}),
  };
  await page.addInitScript(installScriptedBridge, {
    entry: opts.entry || 'both',
    answers,
    platform: opts.platform === undefined ? { os: 'linux', defaultPhotoFolder: 'E:\\' } : opts.platform,
  });

  const t = {
    page,
    logs,
    errors,
    expectError(re) { expected.push(re); },
    calls: () => page.evaluate(() => window.__test.calls),
    commands: async () => (await t.calls()).map((c) => c.cmd),
    clearCalls: () => page.evaluate(() => { window.__test.calls.length = 0; }),
    emit: async (event, payload) => {
      const n = await page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]);
      await t.settle();
      return n;
    },
    release: async (cmd, answer) => {
      await page.evaluate(([c, a]) => window.__test.release(c, a), [cmd, answer]);
      await t.settle();
    },
    setAnswer: (cmd, answer) => page.evaluate(([c, a]) => { window.__test.answers[c] = a; },
      [cmd, answer]),
    settle: () => page.evaluate(() => new Promise((r) => setTimeout(r, 0))),
    visible: (id) => page.evaluate((i) => {
      const n = document.getElementById(i);
      return !!n && n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
    }, id),
    text: (id) => page.evaluate((i) => document.getElementById(i).textContent, id),
    value: (id) => page.evaluate((i) => document.getElementById(i).value, id),
    checked: (id) => page.evaluate((i) => document.getElementById(i).checked, id),
    // Save calls since the last clearCalls, paired: [{config, smtp}], in order.
    saves: async () => {
      const calls = (await t.calls()).filter((c) => c.cmd.startsWith('save_'));
      const pairs = [];
      for (let i = 0; i < calls.length; i += 2) {
        assert.equal(calls[i].cmd, 'save_guard_config', 'each save starts with save_guard_config');
        assert.ok(calls[i + 1] && calls[i + 1].cmd === 'save_smtp_config',
          'save_smtp_config follows every save_guard_config');
        assert.deepEqual(Object.keys(calls[i].args), ['config']);
        assert.deepEqual(Object.keys(calls[i].args.config), CONFIG_KEYS);
        // Server and port follow only when the fields hold them.
        const smtpKeys = Object.keys(calls[i + 1].args);
        assert.deepEqual(smtpKeys.slice(0, 2), ['smtpUser', 'smtpPass']);
        assert.deepEqual(smtpKeys.slice(2),
          ['smtpHost', 'smtpPort'].filter((k) => smtpKeys.includes(k)));
        pairs.push({ config: calls[i].args.config, smtp: calls[i + 1].args,
          json: calls[i].json });
      }
      return pairs;
    },
  };

  try {
    await page.goto(env.origin + (opts.path || '/index.html'));
    await t.settle();
    await fn(t);
    const csp = await page.evaluate(() => (window.__test ? window.__test.csp : []));
    for (const v of csp) errors.push('csp: ' + v);
    const unexpected = errors.filter((e) => !expected.some((re) => re.test(e)));
    assert.deepEqual(unexpected, [], 'no unexpected console errors or policy violations');
  } finally {
    await page.close();
  }
}

module.exports = { setup, withPage, shellCsp, DEFAULT_CONFIG, DEFAULT_SMTP, CONFIG_KEYS, MANUAL,
  START_COMMANDS, DEFAULT_SMTP_SAVE, productVersion };
