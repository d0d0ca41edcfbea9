'use strict';
// Helpers of the playback tests: scenario copies whose recordings land in a
// temporary folder, a reader of the recorded float WAVs, the check that a
// recording holds the written chunks, and child processes.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { childTimeoutMs } = require('./children.js');

const modulePath = path.resolve(__dirname, '../../../../index.js');

// A copy of scenarios/<name> in a fresh temporary folder, so that the
// `record` paths beside it resolve there. Removed when the process exits.
function scenarioCopy(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-playback-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(__dirname, '..', 'scenarios', name), file);
  return file;
}

// The recorded samples as raw 32-bit words (so that NaN payloads and -0
// compare exactly), with the format's channel count and rate.
function readFloatWav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WAVE');
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ') {
      format = { channels: bytes.readUInt16LE(body + 2), sampleRate: bytes.readUInt32LE(body + 4), bits: bytes.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      assert.ok(format, 'fmt before data');
      assert.equal(format.bits, 32);
      const words = new Uint32Array(size / 4);
      for (let i = 0; i < words.length; i++) words[i] = bytes.readUInt32LE(body + 4 * i);
      return { ...format, words };
    }
    at = body + size + (size % 2);
  }
  throw new Error(`${file}: no data chunk`);
}

// The 32-bit words of float samples.
const wordsOf = (floats) => new Uint32Array(Float32Array.from(floats).buffer);

// `words` must be the chunks in order, each whole, with silence (+0.0) only
// before a chunk or after the last: where the queue ran dry. No chunk may
// begin with +0.0, or it could not be told from silence.
function assertPlayedInOrder(words, chunks) {
  let at = 0;
  for (const [index, chunk] of chunks.entries()) {
    assert.notEqual(chunk[0], 0, `chunk ${index} begins with silence`);
    while (at < words.length && words[at] === 0) at++;
    assert.ok(at + chunk.length <= words.length, `chunk ${index} of ${chunks.length} is missing`);
    for (let i = 0; i < chunk.length; i++, at++) {
      if (words[at] !== chunk[i]) {
        assert.fail(`chunk ${index}, sample ${i}: recorded 0x${words[at].toString(16)}, written 0x${chunk[i].toString(16)}`);
      }
    }
  }
  for (; at < words.length; at++) assert.equal(words[at], 0, `sample ${at} after the last chunk is not silence`);
}

// What a child's script can use: assert, the speaker class, float samples
// first, first + 1, ..., and the error of a failed stream.
const childPrelude = `
    const assert = require('node:assert/strict');
    const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
    const floats = (n, first) => Buffer.from(Float32Array.from({ length: n }, (_, i) => first + i).buffer);
    const settle = (promises) => Promise.allSettled(promises);
    const closed = { code: 'GenericFailure', message: 'Speaker stream is closed' };
  `;

const openFailed = "{ code: 'GenericFailure', message: 'Failed to open audio stream: The requested device is no longer available. For example, it has been unplugged.' }";

// After a loss: the failed state, then stop() and a write that tries the
// lost device again, and again.
const afterLoss = `
  assert.equal(output.isPlaying, false);
  assert.equal(output.write(Buffer.alloc(1)), undefined);
  assert.throws(() => output.write(Buffer.alloc(4)), closed);
  assert.equal(output.drain(), undefined);
  await assert.rejects(output.writeAsync(floats(4, 1)), closed);
  assert.equal(await output.drainAsync(), undefined);
  output.stop();
  for (let attempt = 0; attempt < 2; attempt++) {
    assert.throws(() => output.write(floats(4, 1)), ${openFailed});
    assert.throws(() => output.writeAsync(floats(4, 1)), ${openFailed});
    assert.equal(output.isPlaying, false);
  }
  assert.equal(output.drain(), undefined);
`;

// Runs `script` in a fresh node process with `scenario` as its audio system
// (and `env` as the rest of its environment); resolves with its exit code
// and output. A hang ends it and fails.
function runChild(script, scenario, nodeArgs = [], env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...nodeArgs, '-e', childPrelude + script], {
      env: { ...env, ORVANE_VIRTUAL_AUDIO: scenario },
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: childTimeoutMs(120000),
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

// Calls that block a worker on a speaker that never plays (playback-stalled.json),
// once it has said 'waiting'. The speaker takes at most one chunk into its
// first buffer and then nothing: a drain waits for its marker behind four
// chunks, and of two writes after the queue's 32, one at least waits for room.
const blockedCalls = {
  write: `
    for (let i = 0; i < 32; i++) output.write(chunk);
    parentPort.postMessage('waiting');
    output.write(chunk);
    output.write(chunk);`,
  drain: `
    for (let i = 0; i < 4; i++) output.write(chunk);
    parentPort.postMessage('waiting');
    output.drain();`,
};

// The source of a worker that makes `call` on a speaker of its own.
const blockedWorker = (call) => `
  const { parentPort } = require('node:worker_threads');
  const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  const output = new OrvaneOutputBridge({ format: 'float32' });
  ${call}`;

module.exports = { scenarioCopy, readFloatWav, wordsOf, assertPlayedInOrder, childPrelude, runChild, afterLoss, blockedCalls, blockedWorker };
