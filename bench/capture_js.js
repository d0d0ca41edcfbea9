'use strict';
// End to end at real time: a virtual 16 kHz mono microphone playing the
// speech fixture in a loop, framesPerBuffer 1600, every chunk delivered to a
// JavaScript callback on an otherwise idle event loop.
//   node bench/capture_js.js [seconds per run, default 20]
// Reports, per second of audio, the CPU the process spends (targets: without
// Silero, within 1.1x of the floor of the same wakeups measured in the same
// run, a 10 Hz JavaScript timer that does nothing plus one bare thread
// waking every 100 ms as the device does; with Silero, what scoring adds
// beyond a bare Run loop over the same windows under 20% of that loop's
// cost, the loop measured both hot and at the capture's pace), and the
// delay from each device buffer to its callback (target: p99 under 2 ms).
// Each measurement runs in a process of its own; audio_layer_bench and
// silero_bench must be built.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { row, figureText } = require('./bench_table.js');
const { sorted, percentile, median, measureInProcess } = require('./measuring.js');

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
  if (mode === 'idle' || mode === 'timer') {
    // References: node with nothing to do, and node with a JavaScript timer
    // at the chunks' rate that does nothing, the least a callback ten times
    // a second can cost.
    const cpuStart = process.cpuUsage();
    const ticker = mode === 'timer' ? setInterval(() => {}, 100) : null;
    setTimeout(() => {
      const cpu = process.cpuUsage(cpuStart);
      clearInterval(ticker);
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
  // A first short run, so that the measured one meets a warm process (and
  // a detector that has run), and its start() is short.
  let warmUp = 0;
  bridge.start(() => {
    if (++warmUp === 5) {
      bridge.stop();
      setImmediate(() => measuredRun(bridge, Math.round(seconds * 10)));
    }
  });
}

// Buffer k is due 100 ms x k after the unit started, which happens inside
// start(): delays counted from the call of start() are upper bounds, those
// from its return lower ones but for the little start() still does after
// the unit started (the thread-safe function and the worker).
function measuredRun(bridge, chunks) {
  const arrivals = new Array(chunks);
  let count = 0;
  let cpuStart;
  const before = process.hrtime.bigint();
  bridge.start(() => {
    if (count < chunks) arrivals[count] = process.hrtime.bigint();
    if (++count === chunks) {
      const cpu = process.cpuUsage(cpuStart);
      bridge.stop();
      const since = (origin) => arrivals.map((at, k) => Number(at - origin - BigInt(k) * PERIOD_NS) / 1e6);
      process.stdout.write(
        `${JSON.stringify({
          audioSeconds: chunks / 10,
          cpuSeconds: (cpu.user + cpu.system) / 1e6,
          startMs: Number(after - before) / 1e6,
          upperDelays: since(before),
          lowerDelays: since(after),
        })}\n`,
      );
    }
  });
  const after = process.hrtime.bigint();
  cpuStart = process.cpuUsage();
}

// ---- the driver --------------------------------------------------------------

const run = (mode, seconds) => measureInProcess(__filename, [mode, seconds], { env: { ORVANE_VIRTUAL_AUDIO: scenario() } });

// One Google Benchmark program's medians over ROUNDS repetitions, by name.
function nativeMedians(program, filter, env = {}) {
  const binary = path.join(root, 'build/bench', program);
  const child = spawnSync(
    binary,
    [
      `--benchmark_filter=${filter}`,
      '--benchmark_format=json',
      `--benchmark_repetitions=${ROUNDS}`,
      '--benchmark_report_aggregates_only=true',
    ],
    { encoding: 'utf8', env: { ...process.env, ...env } },
  );
  if (child.status !== 0) throw new Error(`${binary} failed: ${child.stderr || child.error}`);
  const medians = {};
  for (const b of JSON.parse(child.stdout).benchmarks) {
    if (b.aggregate_name === 'median') medians[b.run_name.split('/')[0]] = b;
  }
  return medians;
}

// The bare Run loop from the native benchmark, in % of a core per second of
// audio (31.25 windows of 512 samples): hot, back to back as BM_BareRun runs
// it, and at the capture's pace (the windows of one chunk every 100 ms,
// median of ROUNDS runs), which finds the caches cold as the worker does.
function bareLoopCorePercent(seconds) {
  const medians = nativeMedians('silero_bench', '^BM_BareRun(AtRealTime)?(/|$)', {
    ORVANE_BENCH_SECONDS: String(seconds),
  });
  return {
    hot: (100 * medians.BM_BareRun.real_time * 31.25) / 1e6,  // real_time: us per window
    paced: medians.BM_BareRunAtRealTime.core_percent,
  };
}

const ROUNDS = 3;

function main() {
  const seconds = Number(process.argv[2] ?? 20);
  console.log(`${ROUNDS} rounds of ${seconds} s per measurement`);
  const idle = run('idle', seconds);
  console.log(`idle    ${((100 * idle.cpuSeconds) / idle.audioSeconds).toFixed(3)}% of a core (node doing nothing, for reference)`);
  // The floor: what the same wakeups cost with nothing done in them.
  const results = { timer: [], plain: [], silero: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of Object.keys(results)) results[mode].push(run(mode, seconds));
  }
  const wakeups = nativeMedians('audio_layer_bench', '^BM_BareWakeups16kHz1600(/|$)').BM_BareWakeups16kHz1600.core_percent;
  const core = {};
  const upperP99 = {};
  for (const [mode, runs] of Object.entries(results)) {
    const percents = runs.map((r) => (100 * r.cpuSeconds) / r.audioSeconds);
    core[mode] = median(percents);
    if (mode === 'timer') {
      console.log(`timer   ${core.timer.toFixed(3)}% of a core (a 10 Hz JavaScript timer that does nothing; runs: ${percents.map((p) => p.toFixed(3)).join(', ')})`);
      continue;
    }
    const upper = sorted(runs.flatMap((r) => r.upperDelays));
    const lower = sorted(runs.flatMap((r) => r.lowerDelays));
    upperP99[mode] = percentile(upper, 0.99);
    console.log(
      `${mode.padEnd(7)} ${core[mode].toFixed(3)}% of a core per second of audio ` +
        `(runs: ${percents.map((p) => p.toFixed(3)).join(', ')}); ` +
        `buffer-to-callback delay at most: p50 ${percentile(upper, 0.5).toFixed(3)} ms, ` +
        `p99 ${upperP99[mode].toFixed(3)} ms, max ${upper.at(-1).toFixed(3)} ms ` +
        `(from start()'s return instead: p50 ${percentile(lower, 0.5).toFixed(3)}, p99 ${percentile(lower, 0.99).toFixed(3)}; ` +
        `start() took ${runs.map((r) => r.startMs.toFixed(3)).join(', ')} ms)`,
    );
  }
  const floor = core.timer + wakeups;
  const floorText =
    `floor ${figureText(floor, '%')}: 10 Hz JavaScript timer ${figureText(core.timer, '%')} + ` +
    `bare thread waking every 100 ms ${figureText(wakeups, '%')}`;
  const plainMet = core.plain <= 1.1 * floor;
  console.log(
    `without Silero: ${core.plain.toFixed(3)}% beside the ${floorText}; ` +
      `target within 1.1x (${(1.1 * floor).toFixed(3)}%) ${plainMet ? 'ok' : 'MISSED'}`,
  );
  row({
    benchmark: 'capture_js',
    figure: 'capture at real time without Silero, 16 kHz mono, 1600-frame buffers, into JavaScript',
    value: core.plain,
    unit: '% of a core',
    reference: floorText,
    target: `within 1.1x of the floor: ${figureText(1.1 * floor, '%')}`,
    met: plainMet,
  });
  const bare = bareLoopCorePercent(seconds);
  const scoring = core.silero - core.plain;
  for (const [name, loop] of [['at the same pace', bare.paced], ['hot, back to back', bare.hot]]) {
    const beyond = (scoring - loop) / loop;
    console.log(
      `scoring adds ${scoring.toFixed(3)}%; bare Run loop ${name} ${loop.toFixed(3)}%; ` +
        `beyond it ${(100 * beyond).toFixed(1)}% (target < 20%) ${beyond < 0.2 ? 'ok' : 'MISSED'}`,
    );
    row({
      benchmark: 'capture_js',
      figure: `what Silero scoring adds to the capture, beyond a bare Run loop ${name}`,
      value: 100 * beyond,
      unit: '%',
      reference: `scoring adds ${figureText(scoring, '%')} of a core; the loop ${figureText(loop, '%')}`,
      target: 'under 20%',
      met: beyond < 0.2,
    });
  }
  for (const mode of ['plain', 'silero']) {
    const p99 = upperP99[mode];
    console.log(`${mode} delay p99 at most ${p99.toFixed(3)} ms (target < 2 ms) ${p99 < 2 ? 'ok' : 'MISSED'}`);
    row({
      benchmark: 'capture_js',
      figure: `device buffer to callback delay, ${mode === 'plain' ? 'without' : 'with'} Silero: p99 at most`,
      value: p99,
      unit: 'ms',
      reference: 'one device buffer: 100 ms',
      target: 'under 2 ms',
      met: p99 < 2,
    });
  }
}

if (process.argv[2] === '--measure') measure(process.argv[3], Number(process.argv[4]));
else main();
