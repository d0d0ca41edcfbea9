'use strict';
// What `npm pack` puts in the package: everything the install script's build
// reads, the Node-API headers bundled, and nothing of the tests, benchmarks,
// fuzzers, soak runs or the demo; and its refusal to pack without the headers.
// scripts/test-packaging.js installs and runs what is packed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../../..');

function packedFiles() {
  const packed = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8' });
  assert.equal(packed.status, 0, packed.stderr);
  return JSON.parse(packed.stdout)[0].files.map((file) => file.path);
}

function filesUnder(dir) {
  return fs.readdirSync(path.join(root, dir), { withFileTypes: true }).flatMap((entry) => {
    const relative = `${dir}/${entry.name}`;
    return entry.isDirectory() ? filesUnder(relative) : [relative];
  });
}

test('the package holds what the build reads and no test, bench, fuzz, soak or demo file', () => {
  const packed = packedFiles();
  const bundled = 'node_modules/node-api-headers/';
  const ours = packed.filter((file) => !file.startsWith(bundled));
  const needed = [
    ...filesUnder('engine/src'),
    ...filesUnder('bindings/node/src'),
    'CMakeLists.txt',
    'engine/CMakeLists.txt',
    'bindings/node/CMakeLists.txt',
    'bindings/node/exports.map',
    'scripts/build.js',
    'scripts/debian-packages.js',
    'scripts/debian-packages.txt',
    'scripts/debian-packages-test.txt',
    'index.js',
    'index.d.ts',
    'package.json',
    'README.md',
    'LICENSE',
  ];
  assert.deepEqual(ours.toSorted(), needed.toSorted());
  for (const file of ['include/node_api.h', 'include/js_native_api.h', 'package.json']) {
    assert.ok(packed.includes(bundled + file), `${bundled + file} is not packed`);
  }
  const unwanted = /(^|\/)(tests?|bench|fuzz|soak|demo|fixtures|build)\/|_(test|bench|fuzzer)\.cpp$|\.test\.js$/;
  assert.deepEqual(ours.filter((file) => unwanted.test(file)), []);
});

test('packing stops with one line where the bundled headers are not installed', (t) => {
  // The package file and the check alone, with no node_modules beside them.
  const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bare-'));
  t.after(() => fs.rmSync(bare, { recursive: true, force: true }));
  fs.mkdirSync(path.join(bare, 'scripts'));
  for (const file of ['package.json', 'scripts/check-bundled-dependencies.js']) {
    fs.copyFileSync(path.join(root, file), path.join(bare, file));
  }
  const cases = [
    [root, 0, ''],
    [bare, 1, 'orvane pack: node-api-headers not installed in node_modules, so the package would not carry it: run npm ci first\n'],
  ];
  for (const [dir, status, stderr] of cases) {
    const check = spawnSync(process.execPath, [path.join(dir, 'scripts/check-bundled-dependencies.js')], { encoding: 'utf8' });
    assert.deepEqual({ status: check.status, stderr: check.stderr }, { status, stderr }, dir);
  }
});
