'use strict';
// The process's threads (Threads: of /proc/self/status) over many speakers,
// with no forced collection, so that only a speaker's own end frees what it
// holds:
// - 600 speakers one after another, each written once with writeAsync(),
//   drained with drainAsync() and stopped, at speed 200: the threads at the
//   end (target: within 8 of the threads at the start, before any speaker);
// - 1000 speakers at real time, each written once with write() and dropped
//   without stop(), with a turn of the event loop between them: the peak of
//   the threads sampled after each (target: at most 300).
// At the start the module is loaded, the devices listed and the pool of
// libuv started, so that only the speakers' threads are counted. Each runs
// in a process of its own, so that nothing else has made threads in it.
//   node bench/playback_threads_js.js
const fs = require('node:fs');
const path = require('node:path');
const { row } = require('./bench_table.js');
const { measureInProcess } = require('./measuring.js');

const root = path.resolve(__dirname, '..');
const STOPPED = { speakers: 600, speed: 200, margin: 8 };
const DROPPED = { speakers: 1000, speed: 1, peak: 300 };
// A process that has not ended after this long is killed; it is reported as
// cut.
const RUN_TIMEOUT_MS = 60_000;
const OPTIONS = { format: 'float32', sampleRate: 48000, channels: 1 };
const SMALL = Buffer.from(new Float32Array(480).fill(0.25).buffer); // 10 ms

const scenario = (speed) =>
  JSON.stringify({
    speed,
    devices: [{ uid: 'thread-speaker', output: { channels: 1, format: 'float32' } }],
  });

// ---- in the measuring process ------------------------------------------------

const threads = () => Number(/^Threads:\s*(\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
const turn = () => new Promise((resolve) => setImmediate(resolve));

// The module loaded, the devices listed and the pool started: what a
// process has before its first speaker.
async function ready() {
  const { OrvaneOutputBridge } = require(root);
  OrvaneOutputBridge.devices();
  await fs.promises.readFile(__filename);
  return OrvaneOutputBridge;
}

const measures = {
  async stopped() {
    const OrvaneOutputBridge = await ready();
    const start = threads();
    let peak = start;
    for (let i = 0; i < STOPPED.speakers; i++) {
      const speaker = new OrvaneOutputBridge(OPTIONS);
      await speaker.writeAsync(SMALL);
      await speaker.drainAsync();
      speaker.stop();
      peak = Math.max(peak, threads());
    }
    return { start, peak, end: threads() };
  },
  async dropped() {
    const OrvaneOutputBridge = await ready();
    const start = threads();
    let peak = start;
    for (let i = 0; i < DROPPED.speakers; i++) {
      new OrvaneOutputBridge(OPTIONS).write(SMALL);
      peak = Math.max(peak, threads());
      await turn();
    }
    return { start, peak, end: threads() };
  },
};

// ---- the driver --------------------------------------------------------------

function run(measure, speed) {
  return measureInProcess(__filename, [measure], { env: { ORVANE_VIRTUAL_AUDIO: scenario(speed) }, timeoutMs: RUN_TIMEOUT_MS });
}

const cutText = `cut: no end after ${RUN_TIMEOUT_MS / 1000} s`;
const countsText = (result) => (result ? `start ${result.start}, peak ${result.peak}, end ${result.end}` : cutText.toUpperCase());

function main() {
  const stopped = run('stopped', STOPPED.speed);
  console.log(`${STOPPED.speakers} speakers stopped after a drain, speed ${STOPPED.speed}: threads ${countsText(stopped)}`);
  row({
    benchmark: 'playback_threads_js',
    figure: `threads after ${STOPPED.speakers} speakers, each written, drained and stopped (speed ${STOPPED.speed}), no forced collection`,
    value: stopped?.end ?? null,
    unit: 'threads',
    reference: stopped ? `threads at the start, no speaker: ${stopped.start} (peak during the loop ${stopped.peak})` : cutText,
    target: stopped ? `within ${STOPPED.margin} of the start (at most ${stopped.start + STOPPED.margin})` : `within ${STOPPED.margin} of the start`,
    met: stopped ? stopped.end <= stopped.start + STOPPED.margin : false,
  });

  const dropped = run('dropped', DROPPED.speed);
  console.log(`${DROPPED.speakers} speakers written once and dropped, speed ${DROPPED.speed}: threads ${countsText(dropped)}`);
  row({
    benchmark: 'playback_threads_js',
    figure: `peak threads while ${DROPPED.speakers} speakers are written once and dropped without stop() (real time), no forced collection`,
    value: dropped?.peak ?? null,
    unit: 'threads',
    reference: dropped ? `threads at the start, no speaker: ${dropped.start} (at the end ${dropped.end})` : cutText,
    target: `at most ${DROPPED.peak}`,
    met: dropped ? dropped.peak <= DROPPED.peak : false,
  });
}

if (process.argv[2] === '--measure') {
  measures[process.argv[3]]().then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
    process.exit(0); // with the dropped speakers' streams still open
  });
} else {
  main();
}
