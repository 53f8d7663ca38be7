// Installs the page-test tools from package-lock.json when they are missing or stale.
// Run by ctest as the fixture the page tests depend on; fails loudly rather than skipping.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const dir = __dirname;
const lock = JSON.parse(fs.readFileSync(path.join(dir, 'package-lock.json'), 'utf8'));
const want = lock.packages['node_modules/playwright-core'].version;

function installed() {
  try {
    const p = path.join(dir, 'node_modules', 'playwright-core', 'package.json');
    return JSON.parse(fs.readFileSync(p, 'utf8')).version;
  } catch {
    return null;
  }
}

// Several build folders may run their tests at once: one installs, the others wait for it.
const lockDir = path.join(dir, 'node_modules.lock');
function withLock(fn) {
  const deadline = Date.now() + 300000;
  for (;;) {
    try {
      fs.mkdirSync(lockDir);
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + lockDir);
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250);
    }
  }
  try {
    return fn();
  } finally {
    fs.rmdirSync(lockDir);
  }
}

if (installed() === want) {
  console.log(`playwright-core ${want} present`);
  process.exit(0);
}
withLock(() => {
  if (installed() === want) return;
  console.log(`installing playwright-core ${want} with npm ci`);
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const r = spawnSync(npm, ['ci', '--no-audit', '--no-fund', '--prefer-offline'], {
    cwd: dir, stdio: 'inherit', env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
  });
  if (r.status !== 0 || installed() !== want) {
    console.error('npm ci failed: the page tests need playwright-core from the npm registry ' +
      '(or a filled npm cache)');
    process.exit(1);
  }
});
console.log(`playwright-core ${installed()} installed`);
