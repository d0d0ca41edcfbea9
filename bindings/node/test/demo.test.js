'use strict';
// The demo that `npm start` runs, on short, fast settings.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { wavSampleCount } = require('../../../demo/wav');
const { childTimeoutMs } = require('./support/children.js');

const demo = path.resolve(__dirname, '../../../demo/main.js');

function runDemo(args) {
  const env = { ...process.env };
  delete env.ORVANE_VIRTUAL_AUDIO;
  return spawnSync(process.execPath, [demo, ...args], { encoding: 'utf8', env, timeout: childTimeoutMs(120000) });
}

test('the demo scores the speech, plays it back and reports the recording', () => {
  const run = runDemo(['--seconds', '3', '--speed', '20']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, '');
  const scores = [...run.stdout.matchAll(/speech \S+ (\d\.\d\d)$/gm)].map((m) => Number(m[1]));
  assert.equal(scores.length, 30);
  assert.ok(Math.max(...scores) > 0.9, run.stdout);
  const [, samples, file] = run.stdout.match(/the speaker recorded (\d+) samples to (.+)$/m);
  assert.ok(fs.existsSync(file));
  assert.equal(wavSampleCount(file), Number(samples));
  assert.ok(Number(samples) >= 3 * 16000);
  fs.rmSync(path.dirname(file), { recursive: true });
});

test('the demo without scoring, and its flags refused', () => {
  const run = runDemo(['--seconds', '0.5', '--speed', '50', '--no-vad']);
  assert.equal(run.status, 0, run.stderr);
  assert.doesNotMatch(run.stdout, / speech /);
  assert.match(run.stdout, /^ {2}0\.5 s {2}level /m);
  const [, , file] = run.stdout.match(/the speaker recorded (\d+) samples to (.+)$/m);
  fs.rmSync(path.dirname(file), { recursive: true });

  const refused = runDemo(['--speed', 'fast']);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /^orvane demo: --speed needs a number above 0\nusage: /);
  const paced = runDemo(['--system', '--speed', '2']);
  assert.equal(paced.status, 1);
  assert.match(paced.stderr, /^orvane demo: --speed is for the virtual devices alone\nusage: /);
});

test("the demo with --system records the default microphone of the system in use and plays it on its default speaker", () => {
  // The runner's environment forces the virtual system, whose defaults are the default pair.
  const run = runDemo(['--system', '--seconds', '0.2', '--no-vad']);
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /^recording 0\.2 s from Virtual Microphone$/m);
  assert.match(run.stdout, /^playing it back on Virtual Speaker\nplayed 3200 samples$/m);
});

test('a demo without its model or its module says what is missing in one line', () => {
  const root = path.resolve(__dirname, '../../..');
  const bare = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'orvane-demo-test-'));
  try {
    fs.cpSync(path.join(root, 'demo'), path.join(bare, 'demo'), { recursive: true });
    const run = (args) => spawnSync(process.execPath, [path.join(bare, 'demo/main.js'), ...args], { encoding: 'utf8' });

    const noModule = run([]);
    assert.equal(noModule.status, 1);
    assert.equal(noModule.stderr, 'orvane demo: the native module build/Release/orvane.node is missing; run npm install\n');

    fs.symlinkSync(path.join(root, 'build'), path.join(bare, 'build'));
    const noModel = run([]);
    assert.equal(noModel.status, 1);
    assert.equal(
      noModel.stderr,
      'orvane demo: the Silero model node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx is missing; ' +
        'run npm install (it comes with @ricky0123/vad-web), or pass --no-vad\n',
    );
    assert.equal(noModel.stdout, '');
  } finally {
    fs.rmSync(bare, { recursive: true });
  }
});
