'use strict';
// The build's check for missing Debian packages (scripts/debian-packages.js),
// the build driver's quiet mode and its lookup of the Node-API headers
// (scripts/build.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const checkerPath = path.resolve(__dirname, '../../../scripts/debian-packages.js');
const buildScript = path.resolve(__dirname, '../../../scripts/build.js');
const { packageList, missingDebianPackages, missingPackagesLine } = require(checkerPath);

const hasDpkg = spawnSync('dpkg-query', ['--version']).error === undefined;

// Runs the check on `packages` in a child whose PATH holds only the given
// executables (name -> shell script body).
function missingWithPath(packages, executables) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-path-'));
  try {
    for (const [name, body] of Object.entries(executables)) {
      fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
    }
    const source = `process.stdout.write(JSON.stringify(require(${JSON.stringify(checkerPath)}).missingDebianPackages(${JSON.stringify(packages)})));`;
    const child = spawnSync(process.execPath, ['-e', source], { env: { ...process.env, PATH: dir }, encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    return JSON.parse(child.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('this machine\'s dpkg: only packages it lacks are reported, in list order', { skip: !hasDpkg && 'no dpkg here' }, () => {
  assert.deepEqual(missingDebianPackages(['orvane-absent-b', 'dpkg', 'orvane-absent-a']), ['orvane-absent-b', 'orvane-absent-a']);
});

test('what counts as missing', () => {
  // Answers as dpkg-query -W gives them: one line per known package, status 1
  // when some are unknown.
  const dpkgQuery = `printf 'libicu-dev\\tinstall ok installed\\nlibgtest-dev\\tdeinstall ok config-files\\nlibgmock-dev\\tinstall ok half-installed\\n'; exit 1`;
  const cases = [
    ['installed, removed, half-installed, unknown', { 'dpkg-query': dpkgQuery }, ['libicu-dev', 'libgtest-dev', 'libgmock-dev', 'libbenchmark-dev'], ['libgtest-dev', 'libgmock-dev', 'libbenchmark-dev']],
    ['a tool found on PATH counts as there', { 'dpkg-query': dpkgQuery, cmake: 'exit 0' }, ['cmake', 'make', 'libicu-dev'], ['make']],
    ['no dpkg: nothing is reported, CMake speaks', {}, ['orvane-absent'], []],
    ['a dpkg that fails otherwise: nothing is reported', { 'dpkg-query': 'exit 2' }, ['orvane-absent'], []],
  ];
  for (const [name, executables, packages, missing] of cases) {
    assert.deepEqual(missingWithPath(packages, executables), missing, name);
  }
});

test('the message is one line with the install command', () => {
  for (const [isRoot, command] of [[true, 'apt-get'], [false, 'sudo apt-get']]) {
    assert.equal(
      missingPackagesLine(['libgtest-dev', 'libgmock-dev'], isRoot),
      `orvane build: missing Debian packages: libgtest-dev libgmock-dev; install them with: ${command} install -y libgtest-dev libgmock-dev`,
    );
  }
});

test('the module\'s package list holds no test library', () => {
  const modulePackages = packageList('module');
  const testPackages = packageList('test');
  assert.ok(modulePackages.includes('libicu-dev'), modulePackages.join(' '));
  assert.ok(testPackages.includes('libgtest-dev'), testPackages.join(' '));
  for (const name of testPackages) assert.ok(!modulePackages.includes(name), name);
});

test('a quiet build of a built tree prints nothing; an unknown flag is refused', () => {
  const quiet = spawnSync(process.execPath, [buildScript, '--quiet'], { encoding: 'utf8' });
  assert.equal(quiet.status, 0, quiet.stderr);
  assert.equal(quiet.stdout + quiet.stderr, '');

  const refused = spawnSync(process.execPath, [buildScript, '--fast'], { encoding: 'utf8' });
  assert.equal(refused.status, 1);
  assert.equal(refused.stderr, 'orvane build: unknown argument --fast\nusage: node scripts/build.js [--tests] [--bench] [--quiet]\n');
});

test('a build with no node-api-headers to load says so in one line, before CMake runs', (t) => {
  // The build scripts alone, in a folder with no node_modules above it.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-no-headers-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const scripts = path.dirname(buildScript);
  fs.mkdirSync(path.join(dir, 'scripts'));
  for (const name of ['build.js', 'debian-packages.js', 'debian-packages.txt', 'debian-packages-test.txt']) {
    fs.copyFileSync(path.join(scripts, name), path.join(dir, 'scripts', name));
  }
  const build = spawnSync(process.execPath, [path.join(dir, 'scripts/build.js')], { encoding: 'utf8' });
  assert.equal(build.status, 1);
  assert.equal(build.stdout, '');
  assert.equal(build.stderr, `orvane build: the npm package node-api-headers is not installed where ${dir} can load it: run npm install first\n`);
  assert.equal(fs.existsSync(path.join(dir, 'build')), false);
});
