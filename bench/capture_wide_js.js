'use strict';
// Capture at the widest format the options allow, 32 channels of float32 at
// 384 kHz in 3840-frame buffers (49 MB/s), into a JavaScript callback that
// does nothing, at real time: the share of a core the whole process spends,
// JavaScript side included (target: under 3%), beside node with a timer at
// the chunks' rate (100 Hz) that does nothing, measured in the same run.
// Counted after a warm-up, so that the chunk storage V8 hands back once it
// collects the first Buffers is in use; minor page faults are shown too.
// Each measurement runs in a process of its own.
//   node bench/capture_wide_js.js [seconds per run, default 10]
const path = require('node:path');
const { row, figureText } = require('./bench_table.js');
const { median, measureInProcess } = require('./measuring.js');

const root = path.resolve(__dirname, '..');
const ROUNDS = 3;
const WARM_UP_SECONDS = 3;
const CHUNKS_PER_SECOND = 100;  // 3840 frames at 384 kHz

const scenario = JSON.stringify({
  devices: [
    {
      uid: 'wide-mic',
      input: { channels: 32, format: 'float32' },
      nominalRate: 384000,
      availableRates: [[8000, 384000]],
      bufferFrameSizeRange: [15, 8192],
    },
  ],
});

// ---- in the measuring process ------------------------------------------------

function measure(mode, seconds) {
  let cpuStart;
  let faultsStart;
  let wallStart;
  const begin = () => {
    cpuStart = process.cpuUsage();
    faultsStart = process.resourceUsage().minorPageFault;
    wallStart = process.hrtime.bigint();
  };
  const report = () => {
    const cpu = process.cpuUsage(cpuStart);
    const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
    const faults = process.resourceUsage().minorPageFault - faultsStart;
    process.stdout.write(`${JSON.stringify({ corePercent: (100 * (cpu.user + cpu.system)) / 1e6 / wall, faultsPerSecond: faults / wall })}\n`);
  };
  if (mode === 'timer') {
    let ticks = 0;
    const ticker = setInterval(() => {
      ticks++;
      if (ticks === WARM_UP_SECONDS * CHUNKS_PER_SECOND) begin();
      if (ticks === (WARM_UP_SECONDS + seconds) * CHUNKS_PER_SECOND) {
        clearInterval(ticker);
        report();
      }
    }, 1000 / CHUNKS_PER_SECOND);
    return;
  }
  const { OrvaneBridge } = require(root);
  const bridge = new OrvaneBridge({ sampleRate: 384000, channels: 32, framesPerBuffer: 3840, format: 'float32' });
  let chunks = 0;
  bridge.start(() => {
    chunks++;
    if (chunks === WARM_UP_SECONDS * CHUNKS_PER_SECOND) begin();
    if (chunks === (WARM_UP_SECONDS + seconds) * CHUNKS_PER_SECOND) {
      report();
      bridge.stop();
    }
  });
}

// ---- the driver --------------------------------------------------------------

const run = (mode, seconds) => measureInProcess(__filename, [mode, seconds], { env: { ORVANE_VIRTUAL_AUDIO: scenario } });

function main() {
  const seconds = Number(process.argv[2] ?? 10);
  console.log(`${ROUNDS} rounds of ${seconds} s per measurement, after ${WARM_UP_SECONDS} s of warm-up`);
  const runs = { timer: [], capture: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of Object.keys(runs)) runs[mode].push(run(mode, seconds));
  }
  const core = {};
  for (const [mode, results] of Object.entries(runs)) {
    core[mode] = median(results.map((r) => r.corePercent));
    console.log(
      `${mode.padEnd(7)} ${core[mode].toFixed(3)}% of a core ` +
        `(runs: ${results.map((r) => r.corePercent.toFixed(3)).join(', ')}; ` +
        `minor page faults a second: ${results.map((r) => r.faultsPerSecond.toFixed(0)).join(', ')})`,
    );
  }
  const met = core.capture < 3;
  console.log(`capture at 32 channels, 384 kHz, float32: ${core.capture.toFixed(3)}% (target < 3%) ${met ? 'ok' : 'MISSED'}`);
  row({
    benchmark: 'capture_wide_js',
    figure: 'capture at 32 channels, 384 kHz, float32, 3840-frame buffers (49 MB/s) into a JavaScript callback that does nothing',
    value: core.capture,
    unit: '% of a core',
    reference: `node with a 100 Hz timer that does nothing: ${figureText(core.timer, '%')}`,
    target: 'under 3%',
    met,
  });
}

if (process.argv[2] === '--measure') measure(process.argv[3], Number(process.argv[4]));
else main();
