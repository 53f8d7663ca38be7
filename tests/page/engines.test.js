// The page-test tools must run on the Node.js of every distribution we support: a newer
// tool that needs a newer Node.js breaks `make test` on a plain machine, so it fails here.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const dir = __dirname;
const supported = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).supportedNode;
// ctest hands the installed tools over through NODE_PATH (their node_modules folder).
const installedTools = (process.env.NODE_PATH || '').split(path.delimiter).filter(Boolean);

function parse(v) {
  const m = /^v?(\d+)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?/.exec(v.trim());
  if (!m) throw new Error(`unreadable version ${JSON.stringify(v)}`);
  return [m[1], m[2], m[3]].map((p) => (p === undefined || p === 'x' || p === '*' ? null : +p));
}
function cmp(a, b) {
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) - (b[i] ?? 0);
  return 0;
}
// The subset of npm's range grammar that engine fields use: ||, space-joined comparators,
// >=, >, <=, <, =, ^, ~, x-ranges and hyphen ranges.
function satisfies(version, range) {
  const v = parse(version);
  return range.split('||').some((alt) => {
    alt = alt.trim().replace(/\s+-\s+/, ' - ');
    if (alt === '' || alt === '*') return true;
    const hy = /^(\S+) - (\S+)$/.exec(alt);
    if (hy) {
      // A partial upper bound covers its whole line: "16 - 18" takes every 18.x.
      const hi = parse(hy[2]);
      const upTo = hi.map((p, i) => (p === null ? v[i] : p));
      return cmp(v, parse(hy[1])) >= 0 && cmp(v, upTo) <= 0;
    }
    return alt.split(/\s+/).every((c) => {
      const m = /^(>=|<=|>|<|=|\^|~)?\s*(.+)$/.exec(c);
      const op = m[1] || '=';
      const r = parse(m[2]);
      const d = cmp(v, r);
      const major = r[0], minor = r[1];
      switch (op) {
        case '>=': return d >= 0;
        case '>': return d > 0;
        case '<=': return d <= 0;
        case '<': return d < 0;
        case '^': return d >= 0 && v[0] === major && (major !== 0 || v[1] === (minor ?? v[1]));
        case '~': return d >= 0 && v[0] === major && (minor === null || v[1] === minor);
        default:
          return v[0] === major && (minor === null || v[1] === minor) && (r[2] === null || v[2] === r[2]);
      }
    });
  });
}

function declaredEngines() {
  const found = [];
  const lock = JSON.parse(fs.readFileSync(path.join(dir, 'package-lock.json'), 'utf8'));
  for (const [where, p] of Object.entries(lock.packages)) {
    if (p.engines?.node) found.push({ where: `package-lock.json ${where}`, range: p.engines.node });
  }
  const walk = (nm) => {
    if (!fs.existsSync(nm)) return;
    for (const name of fs.readdirSync(nm)) {
      if (name.startsWith('.')) continue;
      const pkgDir = path.join(nm, name);
      if (name.startsWith('@')) { walk(pkgDir); continue; }
      const file = path.join(pkgDir, 'package.json');
      if (!fs.existsSync(file)) continue;
      const engines = JSON.parse(fs.readFileSync(file, 'utf8')).engines;
      if (engines?.node) found.push({ where: file, range: engines.node });
      walk(path.join(pkgDir, 'node_modules'));
    }
  };
  for (const nm of installedTools) walk(nm);
  return found;
}

test('the range reader agrees with npm on the forms engine fields use', () => {
  const cases = [
    ['18.19.0', '>=18', true], ['18.19.0', '>=20', false], ['20.19.2', '>=18.12 <21', true],
    ['18.19.0', '^18.17.0 || >=20.5.0', true], ['18.16.0', '^18.17.0 || >=20.5.0', false],
    ['20.1.0', '^18.17.0 || >=20.5.0', false], ['18.19.0', '~18.19', true], ['18.20.0', '~18.19', false],
    ['18.19.0', '18.x', true], ['18.19.0', '16 - 18', true], ['19.0.0', '16 - 18', false],
    ['18.19.0', '*', true], ['18.19.0', '>18.19.0', false],
  ];
  for (const [v, r, want] of cases) assert.equal(satisfies(v, r), want, `${v} against ${r}`);
});

test('every installed page-test tool runs on the supported distributions\' Node.js', () => {
  const engines = declaredEngines();
  assert.ok(installedTools.length > 0, 'NODE_PATH names no installed tools');
  assert.ok(engines.some((e) => e.where.includes(path.join('node_modules', 'playwright-core'))),
    'no installed playwright-core under NODE_PATH');
  const broken = [];
  for (const [distro, version] of Object.entries(supported)) {
    for (const e of engines) {
      if (!satisfies(version, e.range)) broken.push(`${e.where} wants node ${e.range}; ${distro} has ${version}`);
    }
  }
  assert.deepEqual(broken, []);
});
