'use strict';
// Installs the module into fresh projects the ways npm hands it out, the
// packed tarball and the clone as a git+file:// URL, with the network out of
// the picture (--offline: only what npm has already fetched), then captures
// and plays there on the virtual devices. Each install builds the module, and
// a git install builds it once more in npm's own clone, so this runs after
// `npm test` in .ci/run rather than inside it.
//   usage: node scripts/test-packaging.js
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { readFloatWav, wordsOf, assertPlayedInOrder } = require('../bindings/node/test/support/playback.js');

const root = path.resolve(__dirname, '..');
const installTimeoutMs = 15 * 60 * 1000;
const programTimeoutMs = 60 * 1000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-packaging-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// This environment without what would point the module at another build,
// other devices or another runtime.
function userEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const name of ['ORVANE_MODULE_PATH', 'ORT_DYLIB_PATH', 'NODE_PATH']) delete env[name];
  if (!('ORVANE_VIRTUAL_AUDIO' in extra)) delete env.ORVANE_VIRTUAL_AUDIO;
  return env;
}

function run(command, args, options) {
  const result = spawnSync(command, args, { encoding: 'utf8', env: userEnv(), ...options });
  if (result.error) throw result.error;
  return { status: result.status, signal: result.signal, output: result.stdout + result.stderr, stdout: result.stdout, stderr: result.stderr };
}

function pack() {
  const packed = run('npm', ['pack', '--json', '--pack-destination', work], { cwd: root });
  assert.equal(packed.status, 0, packed.output);
  return path.join(work, JSON.parse(packed.stdout)[0].filename);
}

// A repository of the checkout's files as they are now, committed or not, so
// that the git install sees what the tarball does.
function snapshotRepository() {
  const repo = path.join(work, 'repository');
  const listed = run('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], { cwd: root });
  assert.equal(listed.status, 0, listed.output);
  for (const file of listed.stdout.split('\0')) {
    if (file === '' || !fs.existsSync(path.join(root, file))) continue;
    fs.mkdirSync(path.dirname(path.join(repo, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(repo, file));
  }
  const git = (...args) => {
    const result = run('git', ['-c', 'user.name=orvane', '-c', 'user.email=orvane@localhost', '-c', 'commit.gpgsign=false', ...args], { cwd: repo });
    assert.equal(result.status, 0, result.output);
  };
  git('init', '--quiet');
  git('add', '--all');
  git('commit', '--quiet', '--message', 'snapshot');
  return `git+${pathToFileURL(repo).href}`;
}

// A fresh project with the programs that use the module, and the devices
// they run on: a microphone that plays a tone, a speaker that records.
const tone = { sine: 440, amplitude: 0.25 };
const scenario = {
  speed: 10,
  devices: [
    { uid: 'tone-microphone', input: { channels: 1, format: 'float32' }, source: tone },
    { uid: 'recording-speaker', output: { channels: 2, format: 'float32' }, record: 'speaker.wav' },
  ],
};
const played = Float32Array.from({ length: 9600 }, (_, i) => 1 + i);
const programs = {
  'capture.js': `
    const { OrvaneBridge } = require('orvane');
    const microphone = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
    const peaks = [];
    microphone.start((error, chunk) => {
      if (error) throw error;
      if (peaks.length === 5) return; // delivered before stop() took hold
      let peak = 0;
      for (let at = 0; at < chunk.length; at += 2) peak = Math.max(peak, Math.abs(chunk.readInt16LE(at)));
      peaks.push(peak);
      if (peaks.length === 5) {
        microphone.stop();
        console.log(JSON.stringify(peaks));
      }
    });
  `,
  'playback.js': `
    const { OrvaneOutputBridge } = require('orvane');
    (async () => {
      const speaker = new OrvaneOutputBridge({ sampleRate: 48000, channels: 2, format: 'float32' });
      const samples = Float32Array.from({ length: ${played.length} }, (_, i) => 1 + i);
      await speaker.writeAsync(Buffer.from(samples.buffer));
      await speaker.drainAsync();
      speaker.stop();
    })();
  `,
};

function project(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'orvane-user', version: '1.0.0', private: true }));
  fs.writeFileSync(path.join(dir, 'scenario.json'), JSON.stringify(scenario));
  for (const [file, source] of Object.entries(programs)) fs.writeFileSync(path.join(dir, file), source);
  return dir;
}

function install(dir, spec, env) {
  return run('npm', ['install', '--offline', '--no-audit', '--no-fund', spec], { cwd: dir, env, timeout: installTimeoutMs });
}

function runProgram(dir, file) {
  const env = userEnv({ ORVANE_VIRTUAL_AUDIO: path.join(dir, 'scenario.json') });
  const result = run(process.execPath, [file], { cwd: dir, env, timeout: programTimeoutMs });
  assert.equal(result.signal, null, `${file} hung or was killed\n${result.output}`);
  assert.equal(result.stderr, '', file);
  assert.equal(result.status, 0, file);
  return result.stdout;
}

// Lines that npm itself prints: its summary and its warnings and notices.
const npmLine = /^(npm (warn|notice) .*|(added|changed) \d+ packages? in .*|)$/;

const tarball = pack();
const gitUrl = snapshotRepository();

for (const [source, spec] of [['the packed tarball', tarball], ['the clone as a git+file:// URL', gitUrl]]) {
  test(`${source}: installs offline, prints only npm's lines, then captures and plays`, () => {
    const dir = project(source.replace(/\W+/g, '-'));
    const installed = install(dir, spec, userEnv());
    assert.equal(installed.status, 0, installed.output);
    assert.deepEqual(installed.output.split('\n').filter((line) => !npmLine.test(line)), [], installed.output);
    assert.ok(fs.existsSync(path.join(dir, 'node_modules/orvane/build/Release/orvane.node')));

    const peaks = JSON.parse(runProgram(dir, 'capture.js'));
    const expected = tone.amplitude * 32768;
    assert.equal(peaks.length, 5);
    for (const peak of peaks) assert.ok(Math.abs(peak - expected) < 0.01 * expected, `${peaks}`);

    runProgram(dir, 'playback.js');
    const recording = readFloatWav(path.join(dir, 'speaker.wav'));
    assert.equal(recording.channels, 2);
    assertPlayedInOrder(recording.words, [wordsOf(played)]);
  });
}

test('a build that fails shows why in the user\'s terminal', () => {
  // A dpkg that knows no package: the libraries are missing, the tools that
  // are on PATH are not.
  const bin = path.join(work, 'no-packages-bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'dpkg-query'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  const dir = project('failing-build');
  const installed = install(dir, tarball, userEnv({ PATH: `${bin}${path.delimiter}${process.env.PATH}` }));
  assert.notEqual(installed.status, 0, installed.output);
  assert.match(installed.output, /orvane build: missing Debian packages: .*\blibicu-dev\b.*; install them with: /);
});
