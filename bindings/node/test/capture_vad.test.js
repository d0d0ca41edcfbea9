'use strict';
// vadProbability with the real Silero model over the speech fixture, in
// every run of one capture object: the first, one after stop(), and one
// after a start() refused for its callback. And the collection of Silero
// captures that are dropped.
const { paths, collect, runChild } = require('./support/capture.js');
const { limited } = require('./support/children.js');

// Chunks of 1.5 s at real time: the first chunk is the fixture's leading
// silence, the next two are speech, and a chunk's score is read in its own
// callback, up to 1.5 s before the worker has the next one. The worker does
// not wait for JavaScript, so a faster device lets a busy machine's late
// callback read the next chunk's score.
process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({
  devices: [
    {
      uid: 'speech-mic',
      input: { channels: 1, format: 'float32' },
      nominalRate: 16000,
      bufferFrameSizeRange: [15, 24000],
      source: { wav: paths.speech },
    },
  ],
});

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneBridge } = require('../../../index.js');

const CHUNK = 24000;

// One run of five chunks, past the end of the fixture, so that the detector
// ends the run on silence; the score read at each chunk.
async function scoresOfOneRun(bridge) {
  const scores = [];
  await collect(bridge, 5, () => scores.push(bridge.vadProbability));
  return scores;
}

function assertScores(scores, run) {
  assert.ok(scores[0] < 0.2, `${run}: leading silence scored ${scores[0]}`);
  const speech = Math.max(scores[1], scores[2]);
  assert.ok(speech > 0.9, `${run}: speech scored ${scores[1]} and ${scores[2]}`);
}

test('every run of a capture scores the speech and the silence', async () => {
  const bridge = new OrvaneBridge({
    sampleRate: 16000,
    framesPerBuffer: CHUNK,
    vadMode: 'silero',
    modelPath: paths.model,
    ortLibraryPath: paths.ortLibrary,
  });
  assert.equal(bridge.vadProbability, 0);
  assertScores(await scoresOfOneRun(bridge), 'first run');
  assertScores(await scoresOfOneRun(bridge), 'run after stop()');
  assert.throws(() => bridge.start('not a function'), { message: 'Failed to create threadsafe function' });
  assert.equal(bridge.isOpen, false);
  assertScores(await scoresOfOneRun(bridge), 'run after a refused start()');
  // A float32 score widened exactly to a double.
  const last = bridge.vadProbability;
  assert.equal(Math.fround(last), last);
});

test('an instance from openAsync starts and scores like a constructed one', async () => {
  const bridge = await OrvaneBridge.openAsync({
    sampleRate: 16000,
    framesPerBuffer: CHUNK,
    vadMode: 'silero',
    modelPath: paths.model,
    ortLibraryPath: paths.ortLibrary,
  });
  assert.equal(bridge.isOpen, false);
  assertScores(await scoresOfOneRun(bridge), 'openAsync instance');
});

test('process.exit() during a Silero capture prints nothing and keeps its exit code', async () => {
  // Chunks of 512 samples at eight times real time: one model run each,
  // every 8 ms, so that the exit often meets the worker inside a run.
  const runs = await limited(20, (i) =>
    runChild(['exitWhileScoring', String(1 + (i % 5))], { scenario: 'speech_vad.json', leakCheck: false }),
  );
  for (const [i, run] of runs.entries()) {
    assert.deepEqual({ code: run.code, signal: run.signal, stderr: run.stderr }, { code: 3, signal: null, stderr: '' }, `child ${i}`);
  }
});

test('Silero captures dropped without gc() are collected before their native memory piles up', async () => {
  // Each detector holds about 10 MiB outside the JavaScript heap: 80 left
  // uncollected raise resident memory by some 780 MiB, collected ones by
  // some 120 (and under AddressSanitizer, with its quarantine, by some 390).
  const run = await runChild(['sileroChurn', '80'], { scenario: 'speech_vad.json' });
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  assert.equal(run.findings.gcExposed, false);
  const growthMiB = run.findings.growth / 2 ** 20;
  assert.ok(growthMiB < 512, `resident memory grew by ${growthMiB.toFixed(0)} MiB`);
});
