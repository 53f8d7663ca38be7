// Installs the page-test tools from package-lock.json into a folder of the build tree (never
// into the sources) when they are missing or stale. Run by ctest as the fixture the page tests
// depend on; fails loudly rather than skipping. The tests find the tools through NODE_PATH.
// Usage: node ensure-deps.js TOOLS_DIR
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const here = __dirname;
if (!process.argv[2]) {
  console.error('usage: node ensure-deps.js TOOLS_DIR');
  process.exit(2);
}
const dir = path.resolve(process.argv[2]);
fs.mkdirSync(dir, { recursive: true });
const lock = JSON.parse(fs.readFileSync(path.join(here, 'package-lock.json'), 'utf8'));
const want = lock.packages['node_modules/playwright-core'].version;

function installed() {
  try {
    const p = path.join(dir, 'node_modules', 'playwright-core', 'package.json');
    return JSON.parse(fs.readFileSync(p, 'utf8')).version;
  } catch {
    return null;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Several build folders may run their tests at once: one installs, the others wait for it.
// The lock names its holder, so a holder that died (killed, out of power) frees it.
const lockDir = path.join(dir, 'node_modules.lock');
const ownerFile = path.join(lockDir, 'pid');
function acquire() {
  const deadline = Date.now() + 300000;
  let said = false;
  for (;;) {
    try {
      fs.mkdirSync(lockDir);
      fs.writeFileSync(ownerFile, String(process.pid));
      return;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
    let owner = NaN;
    try {
      owner = Number(fs.readFileSync(ownerFile, 'utf8'));
    } catch {}
    if (Number.isInteger(owner) && owner > 0 && !alive(owner)) {
      console.log(`removing a stale lock left by process ${owner}: ${lockDir}`);
      fs.rmSync(lockDir, { recursive: true, force: true });
      continue;
    }
    if (!said) {
      console.log(`waiting for another install of playwright-core to finish ` +
        `(${Number.isInteger(owner) ? 'process ' + owner : 'lock'} holds ${lockDir})`);
      said = true;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after 300 s waiting for ${lockDir}; remove it if no install runs`);
    }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250);
  }
}

let held = false;
function release() {
  if (!held) return;
  held = false;
  fs.rmSync(lockDir, { recursive: true, force: true });
}
process.on('exit', release);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    release();
    process.exit(128 + (sig === 'SIGINT' ? 2 : sig === 'SIGTERM' ? 15 : 1));
  });
}

function main() {
  if (installed() === want) {
    console.log(`playwright-core ${want} present`);
    return 0;
  }
  acquire();
  held = true;
  try {
    if (installed() === want) {
      console.log(`playwright-core ${want} installed by another run`);
      return 0;
    }
    console.log(`installing playwright-core ${want} with npm ci into ${dir}`);
    for (const f of ['package.json', 'package-lock.json']) {
      fs.copyFileSync(path.join(here, f), path.join(dir, f));
    }
    const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
    const r = spawnSync(npm, ['ci', '--no-audit', '--no-fund', '--prefer-offline'], {
      cwd: dir, stdio: 'inherit', env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
    });
    if (r.status !== 0 || installed() !== want) {
      console.error('npm ci failed: the page tests need playwright-core from the npm registry ' +
        '(or a filled npm cache)');
      return 1;
    }
    console.log(`playwright-core ${installed()} installed`);
    return 0;
  } finally {
    release();
  }
}

process.exitCode = main();
