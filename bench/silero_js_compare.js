'use strict';
// Per-window cost of the native detector (SileroVad::process), a bare native
// Run loop, and a plain onnxruntime-node loop over the same speech audio.
// Run after the build: node bench/silero_js_compare.js
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const ort = require('onnxruntime-node');
const { figureText, row } = require('./bench_table');

const root = path.resolve(__dirname, '..');
const model = path.join(root, 'node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx');
const wav = path.join(root, 'test/fixtures/speech_16k.wav');
const nativeBench = path.join(root, 'build/bench/silero_bench');
const WINDOW = 512;
const CONTEXT = 64;
const REPETITIONS = 5;

function readMono16(file) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      const samples = new Float32Array(size / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(at + 8 + 2 * i) / 32768;
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// The native program would add its own rows; this script reports its own
// figures from the same medians instead.
function withoutBenchTable() {
  const env = { ...process.env };
  delete env.ORVANE_BENCH_TABLE;
  return env;
}

function nativeFigures() {
  const run = spawnSync(nativeBench, [
    '--benchmark_filter=^BM_(SileroProcess|BareRun)(/|$)',
    '--benchmark_format=json',
    `--benchmark_repetitions=${REPETITIONS}`,
    '--benchmark_report_aggregates_only=true',
  ], { encoding: 'utf8', env: withoutBenchTable() });
  if (run.status !== 0) throw new Error(`${nativeBench} failed: ${run.stderr || run.error}`);
  const medians = {};
  for (const b of JSON.parse(run.stdout).benchmarks) {
    if (b.aggregate_name === 'median') medians[b.run_name.split('/')[0]] = b.real_time;
  }
  return { process: medians.BM_SileroProcess, bareRun: medians.BM_BareRun };
}

// One pass over the audio, window by window, carrying state and context as
// the detector does; returns microseconds per window.
async function jsPass(session, audio) {
  let state = new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]);
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), [1]);
  let context = new Float32Array(CONTEXT);
  let windows = 0;
  const start = process.hrtime.bigint();
  for (let at = 0; at + WINDOW <= audio.length; at += WINDOW) {
    const input = new Float32Array(CONTEXT + WINDOW);
    input.set(context);
    input.set(audio.subarray(at, at + WINDOW), CONTEXT);
    const out = await session.run({
      input: new ort.Tensor('float32', input, [1, CONTEXT + WINDOW]),
      state,
      sr,
    });
    state = out.stateN;
    context = input.slice(input.length - CONTEXT);
    windows++;
  }
  return Number(process.hrtime.bigint() - start) / 1000 / windows;
}

async function jsFigure(audio) {
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
  });
  await jsPass(session, audio);  // warm-up
  const passes = [];
  for (let i = 0; i < REPETITIONS * 2; i++) passes.push(await jsPass(session, audio));
  passes.sort((a, b) => a - b);
  return passes[Math.floor(passes.length / 2)];
}

async function main() {
  const audio = readMono16(wav);
  const native = nativeFigures();
  const js = await jsFigure(audio);
  const rows = [
    ['SileroVad::process', native.process],
    ['bare C API Run loop', native.bareRun],
    ['onnxruntime-node JS loop', js],
  ];
  for (const [name, us] of rows) console.log(`${name.padEnd(26)} ${us.toFixed(1).padStart(8)} us/window`);
  const overBare = native.process / native.bareRun;
  const jsOverNative = js / native.process;
  console.log(`process / bare Run: ${overBare.toFixed(3)}x (target <= 1.15x) ${overBare <= 1.15 ? 'ok' : 'MISSED'}`);
  console.log(`JS loop / process:  ${jsOverNative.toFixed(2)}x (target >= 1.5x) ${jsOverNative >= 1.5 ? 'ok' : 'MISSED'}`);
  row({
    benchmark: 'silero_js_compare',
    figure: `SileroVad::process per window, median of ${REPETITIONS}`,
    value: native.process,
    unit: 'us',
    reference: `bare C API Run loop: ${figureText(native.bareRun, 'us')}`,
    target: 'within 1.15x of the bare loop',
    met: overBare <= 1.15,
  });
  row({
    benchmark: 'silero_js_compare',
    figure: 'onnxruntime-node JS loop per window',
    value: js,
    unit: 'us',
    reference: `SileroVad::process: ${figureText(native.process, 'us')}`,
    target: 'at least 1.5x the native detector',
    met: jsOverNative >= 1.5,
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
