'use strict';
// Silence that a drain puts inside played audio: a virtual speaker at 48 kHz
// mono float32 that records what it plays gets ten 100 ms chunks of non-zero
// samples with a drainAsync() after each, called without waiting (write,
// drain, write, drain, ... then all awaited), and is stopped; its recording
// is read back and the +0.0 samples between the first and the last written
// sample are counted. A drain only waits for the audio before it, so it must
// not hold back the writes behind it: target 0, with every written sample
// recorded. Beside it, measured in the same run: the same writes with no
// drain between them (one drain at the end), and, with no target, each call
// awaited in turn (there the queue runs dry while JavaScript answers each
// drain, so silence is expected). At speed 1 and at speed 40, the most of
// ROUNDS runs, each run in a process of its own.
//   node bench/drain_gap_js.js
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { row } = require('./bench_table.js');
const { measureInProcess } = require('./measuring.js');
const { readFloatWav } = require('../bindings/node/test/support/playback.js');

const root = path.resolve(__dirname, '..');
const SPEEDS = [1, 40];
const ROUNDS = 3;
const CHUNKS = 10;
const CHUNK_SAMPLES = 4800; // 100 ms at 48 kHz mono
const WRITTEN = CHUNKS * CHUNK_SAMPLES;
// Room for a process to start and play the chunks at real time.
const RUN_TIMEOUT_MS = 30_000;

const scenario = (speed) => ({
  speed,
  devices: [{ uid: 'recording-speaker', output: { channels: 1, format: 'float32' }, record: 'speaker.wav' }],
});

// ---- in the measuring process ------------------------------------------------

// Each plays `chunks` on `speaker` and settles once the last drain has.
const variants = {
  'drains called at once': (speaker, chunks) => Promise.all(chunks.flatMap((chunk) => [speaker.writeAsync(chunk), speaker.drainAsync()])),
  'no drain between writes': (speaker, chunks) => Promise.all([...chunks.map((chunk) => speaker.writeAsync(chunk)), speaker.drainAsync()]),
  'each call awaited': async (speaker, chunks) => {
    for (const chunk of chunks) {
      await speaker.writeAsync(chunk);
      await speaker.drainAsync();
    }
  },
};

// The +0.0 samples between the first and the last non-zero one, and how
// many non-zero ones there are.
function silenceInside(words) {
  let first = 0;
  while (first < words.length && words[first] === 0) first++;
  let last = words.length - 1;
  while (last >= first && words[last] === 0) last--;
  let silent = 0;
  for (let i = first; i <= last; i++) if (words[i] === 0) silent++;
  return { silent, recorded: last - first + 1 - silent };
}

async function measure(variant, record) {
  const { OrvaneOutputBridge } = require(root);
  const speaker = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 1 });
  const chunks = Array.from({ length: CHUNKS }, (_, i) => Buffer.from(new Float32Array(CHUNK_SAMPLES).fill((i + 1) / 16).buffer));
  await variants[variant](speaker, chunks);
  speaker.stop();
  return silenceInside(readFloatWav(record).words);
}

// ---- the driver --------------------------------------------------------------

function run(variant, speed) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-drain-gap-'));
  try {
    const file = path.join(dir, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario(speed)));
    const result = measureInProcess(__filename, [variant, path.join(dir, 'speaker.wav')], {
      env: { ORVANE_VIRTUAL_AUDIO: file },
      timeoutMs: RUN_TIMEOUT_MS,
    });
    if (result === null) throw new Error(`${variant} at speed ${speed}: no end after ${RUN_TIMEOUT_MS / 1000} s`);
    return result;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The most silent samples over the rounds and the fewest recorded ones.
function worstOf(results) {
  return {
    silent: Math.max(...results.map((r) => r.silent)),
    recorded: Math.min(...results.map((r) => r.recorded)),
  };
}

const counts = (results) => results.map((r) => `${r.silent} silent, ${r.recorded} recorded`).join('; ');
const summary = ({ silent, recorded }) => `${silent} silent samples, ${recorded} of ${WRITTEN} written samples recorded`;

function main() {
  console.log(`${CHUNKS} chunks of ${CHUNK_SAMPLES} samples, 48 kHz mono float32; the most of ${ROUNDS} runs`);
  for (const speed of SPEEDS) {
    const results = Object.fromEntries(Object.keys(variants).map((variant) => [variant, []]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const variant of Object.keys(variants)) results[variant].push(run(variant, speed));
    }
    for (const variant of Object.keys(variants)) console.log(`speed ${speed}, ${variant}: ${counts(results[variant])}`);
    const reference = worstOf(results['no drain between writes']);
    const referenceText = `no drain between writes, most of ${ROUNDS}: ${summary(reference)}`;
    for (const [variant, hasTarget] of [
      ['drains called at once', true],
      ['each call awaited', false],
    ]) {
      const worst = worstOf(results[variant]);
      const what = variant === 'each call awaited' ? 'writeAsync and drainAsync each awaited in turn' : 'writeAsync, drainAsync alternated, called at once';
      row({
        benchmark: 'drain_gap_js',
        figure: `silent samples inside ${CHUNKS} chunks played with ${what}, speed ${speed}: most of ${ROUNDS}`,
        value: worst.silent,
        unit: 'samples',
        reference: `${worst.recorded} of ${WRITTEN} written samples recorded; ${referenceText}`,
        target: hasTarget ? '0, with every written sample recorded' : '',
        met: hasTarget ? worst.silent === 0 && worst.recorded === WRITTEN : null,
      });
    }
  }
}

if (process.argv[2] === '--measure') {
  measure(process.argv[3], process.argv[4]).then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
  });
} else {
  main();
}
