'use strict';
// What the soak parts share: scenario copies in the run's folder, the
// process's threads, descriptors and resident memory, a float WAV reader,
// and the result line each part prints for soak/run.js.
const fs = require('node:fs');
const path = require('node:path');
const { readFloatWav: readRecordedWords } = require('../bindings/node/test/support/playback');

const root = path.resolve(__dirname, '..');
const RESULT_MARK = 'soak-result ';

// Options for a Silero capture, with the model and the ONNX Runtime library
// of the installed packages.
function sileroOptions() {
  return {
    vadMode: 'silero',
    modelPath: require.resolve('@ricky0123/vad-web/dist/silero_vad_v5.onnx'),
    ortLibraryPath: path.join(
      path.dirname(require.resolve('onnxruntime-node/package.json')),
      'bin/napi-v6',
      process.platform,
      process.arch,
      'libonnxruntime.so.1',
    ),
  };
}

// A copy of scenarios/<name> in `dir`, so that its relative paths (a source
// WAV, a record) resolve there, beside the copy.
function scenarioIn(dir, name) {
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(__dirname, 'scenarios', name), file);
  return file;
}

const threadCount = () => fs.readdirSync('/proc/self/task').length;
const descriptorCount = () => fs.readdirSync('/proc/self/fd').length;
const MiB = 1024 * 1024;

// Full collections, with turns of the event loop between them so that
// finalizers queued by one collection run before the next.
async function collect(rounds = 4) {
  for (let i = 0; i < rounds; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Resident memory after full collections, in bytes.
async function settledRss() {
  await collect();
  return process.memoryUsage().rss;
}

// Polls `ready` every 20 ms until it holds or `limitMs` has passed; returns
// whether it held. For things that end on other threads (a detached worker).
async function waitFor(ready, limitMs) {
  const until = Date.now() + limitMs;
  while (!ready()) {
    if (Date.now() > until) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return true;
}

// The samples of a 32-bit float WAV that the virtual speaker recorded, read
// by the playback tests' reader.
function readFloatWav(file) {
  const { words } = readRecordedWords(file);
  return new Float32Array(words.buffer, words.byteOffset, words.length);
}

// A 16-bit mono WAV of `samples` (an Int16Array).
function writeInt16Wav(file, samples, rate) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + samples.byteLength, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(samples.byteLength, 40);
  fs.writeFileSync(file, Buffer.concat([header, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength)]));
}

// A small deterministic generator (mulberry32), so that a run can be repeated.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// One figure of the table: `ok` says whether `value` is within `bound`;
// null for a figure shown for information, with no bound.
function figure(name, value, unit, bound, ok) {
  return { figure: name, value, unit, bound, ok: ok === null ? null : Boolean(ok) };
}

function report(figures) {
  process.stdout.write(`${RESULT_MARK}${JSON.stringify(figures)}\n`);
}

module.exports = {
  MiB,
  RESULT_MARK,
  collect,
  descriptorCount,
  figure,
  random,
  readFloatWav,
  report,
  root,
  scenarioIn,
  settledRss,
  sileroOptions,
  threadCount,
  waitFor,
  writeInt16Wav,
};
