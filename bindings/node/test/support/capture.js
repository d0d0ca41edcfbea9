'use strict';
// Helpers of the capture tests: the speech fixture's samples and a capture
// that collects a number of chunks.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { childTimeoutMs, withoutLeakCheck } = require('./children.js');

const root = path.resolve(__dirname, '../../../..');
const paths = {
  index: path.join(root, 'index.js'),
  speech: path.join(root, 'test/fixtures/speech_16k.wav'),
  model: path.join(root, 'node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx'),
  ortLibrary: path.join(root, 'node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1'),
};

const childScript = path.join(__dirname, 'capture_child.js');
const scenarios = path.join(__dirname, '..', 'scenarios');

// The samples of a 16-bit mono WAV file.
function readMono16(file) {
  const bytes = fs.readFileSync(file);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      const samples = new Int16Array(size / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(at + 8 + 2 * i);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// Starts `bridge` and resolves with the first `count` chunks (copies), after
// stop() was called from the callback that received the last of them.
// `onChunk(index)` runs in the callback before the chunk is counted.
function collect(bridge, count, onChunk = () => {}) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    bridge.start((error, chunk) => {
      if (error) return reject(error);
      if (chunks.length >= count) return;
      onChunk(chunks.length);
      chunks.push(Buffer.from(chunk));
      if (chunks.length === count) {
        bridge.stop();
        resolve(chunks);
      }
    });
  });
}

// Interleaved samples of Buffers in a format, as numbers.
function samplesOf(chunks, format) {
  const joined = Buffer.concat(chunks);
  const width = format === 'float32' ? 4 : 2;
  const out = new Array(joined.length / width);
  for (let i = 0; i < out.length; i++) {
    out[i] = width === 4 ? joined.readFloatLE(4 * i) : joined.readInt16LE(2 * i);
  }
  return out;
}

// Runs capture_child.js; resolves with its exit code, its findings and its
// standard error. `onStderr(text, child)` sees standard error as it comes.
// `leakCheck: false` is for children that test how a process ends.
function runChild(args, { nodeArgs = [], scenario = 'capture.json', onStderr = () => {}, leakCheck = true } = {}) {
  const env = { ...process.env, ORVANE_VIRTUAL_AUDIO: path.join(scenarios, scenario) };
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...nodeArgs, childScript, ...args], {
      env: leakCheck ? env : withoutLeakCheck(env),
      stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
      timeout: childTimeoutMs(60000),
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => {
      stderr += data;
      onStderr(stderr, child);
    });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      const line = stdout.trim().split('\n').pop();
      resolve({ code, signal, stderr, findings: line ? JSON.parse(line) : null });
    });
  });
}

module.exports = { paths, readMono16, collect, samplesOf, runChild };
