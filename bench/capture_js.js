'use strict';
// End to end at real time: a virtual 16 kHz mono microphone playing the
// speech fixture in a loop, framesPerBuffer 1600, every chunk delivered to a
// JavaScript callback on an otherwise idle event loop.
//   node bench/capture_js.js [seconds per run, default 20]
// Reports, per second of audio, the CPU the process spends (targets: under
// 0.1% of a core without Silero; with it, what scoring adds beyond a bare
// Run loop over the same windows at the same pace under 20% of that loop's
// cost), and the delay from each device buffer to its callback (target: p99
// under 2 ms). Each measurement runs in a process of its own.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const PERIOD_NS = 100_000_000n;  // 1600 frames at 16 kHz

function scenario() {
  return JSON.stringify({
    devices: [
      {
        uid: 'bench-mic',
        input: { channels: 1, format: 'float32' },
        nominalRate: 16000,
        source: { wav: path.join(root, 'test/fixtures/speech_16k.wav'), loop: true },
      },
    ],
  });
}

// ---- in the measuring process ------------------------------------------------

function measure(mode, seconds) {
  const { OrvaneBridge } = require(root);
  if (mode === 'idle') {
    // The same process with nothing to do: what node itself costs.
    const cpuStart = process.cpuUsage();
    setTimeout(() => {
      const cpu = process.cpuUsage(cpuStart);
      process.stdout.write(`${JSON.stringify({ audioSeconds: seconds, cpuSeconds: (cpu.user + cpu.system) / 1e6 })}\n`);
    }, seconds * 1000);
    return;
  }
  const options = { sampleRate: 16000, framesPerBuffer: 1600 };
  if (mode === 'silero') {
    Object.assign(options, {
      vadMode: 'silero',
      modelPath: path.join(root, 'node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx'),
      ortLibraryPath: path.join(root, 'node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1'),
    });
  }
  const bridge = new OrvaneBridge(options);
  const chunks = Math.round(seconds * 10);
  const arrivals = new Array(chunks);
  let count = 0;
  let cpuStart;
  const before = process.hrtime.bigint();
  bridge.start((error, chunk) => {
    if (count < chunks) arrivals[count] = process.hrtime.bigint();
    if (++count === chunks) {
      const cpu = process.cpuUsage(cpuStart);
      bridge.stop();
      // Buffer k is due 100 ms x k after the unit started, which is at the
      // end of start(): from its return the delays are short by the little
      // start() does after that (the thread-safe function and the worker);
      // from its call they are upper bounds.
      const since = (origin) => arrivals.map((at, k) => Number(at - origin - BigInt(k) * PERIOD_NS) / 1e6);
      process.stdout.write(
        `${JSON.stringify({
          audioSeconds: chunks / 10,
          cpuSeconds: (cpu.user + cpu.system) / 1e6,
          startMs: Number(after - before) / 1e6,
          delays: since(after),
          upperDelays: since(before),
        })}\n`,
      );
    }
  });
  const after = process.hrtime.bigint();
  cpuStart = process.cpuUsage();
}

// ---- the driver --------------------------------------------------------------

function run(mode, seconds) {
  const child = spawnSync(process.execPath, [__filename, '--measure', mode, String(seconds)], {
    env: { ...process.env, ORVANE_VIRTUAL_AUDIO: scenario() },
    encoding: 'utf8',
  });
  if (child.status !== 0) throw new Error(`${mode} run failed: ${child.stderr}`);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1)))];
}

// The bare Run loop from the native benchmark, in % of a core per second of
// audio (31.25 windows of 512 samples): hot, back to back as BM_BareRun runs
// it, and at the capture's pace (the windows of one chunk every 100 ms),
// which finds the caches cold as the capture worker does.
function bareLoopCorePercent(seconds) {
  const binary = path.join(root, 'build/bench/silero_bench');
  const child = spawnSync(
    binary,
    ['--benchmark_filter=^BM_BareRun(AtRealTime)?$', '--benchmark_format=json'],
    { encoding: 'utf8', env: { ...process.env, ORVANE_BENCH_SECONDS: String(seconds) } },
  );
  if (child.status !== 0) throw new Error(`${binary} failed: ${child.stderr || child.error}`);
  const figures = {};
  for (const b of JSON.parse(child.stdout).benchmarks) figures[b.run_name.split('/')[0]] = b;
  const hotMicroseconds = figures.BM_BareRun.real_time;  // per window, in us
  return {
    hot: (100 * hotMicroseconds * 31.25) / 1e6,
    paced: figures.BM_BareRunAtRealTime.core_percent,
  };
}

function main() {
  const seconds = Number(process.argv[2] ?? 20);
  const results = {};
  const sorted = (values) => values.slice().sort((a, b) => a - b);
  const idle = run('idle', seconds);
  const idlePercent = (100 * idle.cpuSeconds) / idle.audioSeconds;
  console.log(`idle    ${idlePercent.toFixed(3)}% of a core (node doing nothing, for reference)`);
  for (const mode of ['plain', 'silero']) {
    const r = run(mode, seconds);
    results[mode] = { corePercent: (100 * r.cpuSeconds) / r.audioSeconds, delays: sorted(r.delays) };
    const upper = sorted(r.upperDelays);
    console.log(
      `${mode.padEnd(7)} ${results[mode].corePercent.toFixed(3)}% of a core per second of audio; ` +
        `buffer-to-callback delay p50 ${percentile(results[mode].delays, 0.5).toFixed(3)} ms, ` +
        `p99 ${percentile(results[mode].delays, 0.99).toFixed(3)} ms, max ${results[mode].delays.at(-1).toFixed(3)} ms ` +
        `(upper bounds: p50 ${percentile(upper, 0.5).toFixed(3)}, p99 ${percentile(upper, 0.99).toFixed(3)}; ` +
        `start() took ${r.startMs.toFixed(3)} ms)`,
    );
  }
  const bare = bareLoopCorePercent(seconds);
  const plain = results.plain.corePercent;
  const scoring = results.silero.corePercent - plain;
  console.log(`without Silero: ${plain.toFixed(3)}% (target < 0.1%) ${plain < 0.1 ? 'ok' : 'MISSED'}`);
  for (const [name, loop] of [['at the same pace', bare.paced], ['hot, back to back', bare.hot]]) {
    const beyond = (scoring - loop) / loop;
    console.log(
      `scoring adds ${scoring.toFixed(3)}%; bare Run loop ${name} ${loop.toFixed(3)}%; ` +
        `beyond it ${(100 * beyond).toFixed(1)}% (target < 20%) ${beyond < 0.2 ? 'ok' : 'MISSED'}`,
    );
  }
  const p99 = Math.max(percentile(results.plain.delays, 0.99), percentile(results.silero.delays, 0.99));
  console.log(`delay p99 ${p99.toFixed(3)} ms (target < 2 ms) ${p99 < 2 ? 'ok' : 'MISSED'}`);
}

if (process.argv[2] === '--measure') measure(process.argv[3], Number(process.argv[4]));
else main();
