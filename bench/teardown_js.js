'use strict';
// Teardown while playback waits on a speaker that never takes its audio (a
// device at a millionth of real time), each beside an idle worker that has
// loaded the module, measured in the same run:
// - worker.terminate() while a writeAsync waits for room in the full queue,
//   and while a drainAsync waits for a marker queued behind audio (target:
//   median within 5 ms of the idle worker's);
// - worker.terminate() of a worker blocked in a synchronous write() on the
//   full queue, and of one blocked in drain(), each in a process of its own
//   beside the same for an idle worker (target: median within 5 ms);
// - process.exit() in a process whose worker is blocked in write(): from
//   the process's line that it exits to its end, beside the same with an
//   idle worker (target: median within 50 ms).
// A teardown that has not ended CUT_MS after it began is cut: its process
// is killed, the case is measured no more and is reported as cut. (A cut in
// this script's own process leaves a worker that no one can end, so the
// script then kills itself once it has reported.)
//   node bench/teardown_js.js [rounds, default 40]
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { row, figureText } = require('./bench_table.js');
const { median, millisecondsOf, measureInProcess } = require('./measuring.js');

process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({
  speed: 0.000001,
  devices: [{ uid: 'stalled-speaker', output: { channels: 2, format: 'float32' } }],
});
const modulePath = path.resolve(__dirname, '..');
const waitTargetMs = 5;
const exitTargetMs = 50;
const CUT_MS = 10_000;
// Room for a process to start, load the module and start its worker.
const SETUP_MS = 30_000;
const EXIT_CODE = 7;

// Each worker leaves its task waiting, or says it is ready and then blocks
// in a synchronous call that never returns on its own. The device takes at
// most one chunk, so three writes beyond 31 chunks leave one or two waiting,
// 40 writes block, and four chunks keep a drain's marker behind them.
const setups = {
  'an idle worker': {},
  'a writeAsync waiting': {
    setup: `
      for (let i = 0; i < 31; i++) output.write(chunk);
      for (let i = 0; i < 3; i++) output.writeAsync(chunk);`,
  },
  'a drainAsync waiting': {
    setup: `
      for (let i = 0; i < 4; i++) output.write(chunk);
      output.drainAsync();`,
  },
  'a worker blocked in write()': { blocking: `for (let i = 0; i < 40; i++) output.write(chunk);` },
  'a worker blocked in drain()': { setup: `for (let i = 0; i < 4; i++) output.write(chunk);`, blocking: `output.drain();` },
};

const workerSource = ({ setup = '', blocking = '' }) => `
  const { parentPort } = require('node:worker_threads');
  const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  const output = new OrvaneOutputBridge({ format: 'float32' });
  ${setup}
  parentPort.on('message', () => {}); // keeps the worker alive until terminate()
  parentPort.postMessage('ready');
  ${blocking}
`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A worker of `setup` that has said it is ready, some time later: well into
// its wait, at a random phase of the blocking calls' checks.
async function readyWorker(setup) {
  const worker = new Worker(workerSource(setups[setup]), { eval: true });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await sleep(Math.random() * 40 + 20);
  return worker;
}

// The milliseconds worker.terminate() took, or null at the cut.
async function terminateMs(setup) {
  const worker = await readyWorker(setup);
  return millisecondsOf(() => worker.terminate(), CUT_MS);
}

// ---- in a process of its own -------------------------------------------------

const measures = {
  // Prints the terminate's milliseconds (null: cut). After a cut the worker
  // still blocks, and would hold the process's exit as well.
  async terminate(setup) {
    const ms = await terminateMs(setup);
    process.stdout.write(`${JSON.stringify({ ms })}\n`);
    if (ms === null) process.kill(process.pid, 'SIGKILL');
  },
  // Says it exits once its worker is ready, then exits; the driver times it.
  async exit(setup) {
    await readyWorker(setup);
    process.stdout.write('exiting\n');
    process.exit(EXIT_CODE);
  },
};

// The terminate of a worker in a process of its own, or null at the cut.
function terminateInProcessMs(setup) {
  const result = measureInProcess(__filename, ['terminate', setup], { timeoutMs: SETUP_MS + CUT_MS });
  if (result === null) throw new Error(`terminate (${setup}): the process never reported`);
  return result.ms;
}

// From the line of a process that exits with a worker of `setup` to the
// process's end, or null when it had not ended CUT_MS after that line.
function exitMs(setup) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [__filename, '--measure', 'exit', setup], { stdio: ['ignore', 'pipe', 'pipe'] });
    let exiting = null;
    let stderr = '';
    let timer = setTimeout(() => child.kill('SIGKILL'), SETUP_MS);
    child.stdout.on('data', (data) => {
      if (exiting !== null || !String(data).includes('exiting')) return;
      exiting = process.hrtime.bigint();
      clearTimeout(timer);
      timer = setTimeout(() => child.kill('SIGKILL'), CUT_MS);
    });
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      const end = process.hrtime.bigint();
      clearTimeout(timer);
      if (exiting === null) return reject(new Error(`exit (${setup}): ended before it was ready (${signal ?? `exit ${code}`}): ${stderr}`));
      if (signal === 'SIGKILL') return resolve(null);
      if (code !== EXIT_CODE) return reject(new Error(`exit (${setup}): exit code ${code}, not ${EXIT_CODE}: ${stderr}`));
      resolve(Number(end - exiting) / 1e6);
    });
  });
}

// ---- the driver --------------------------------------------------------------

const idle = 'an idle worker';
const worst = (list) => Math.max(...list);
const ms = (value) => figureText(value, 'ms');

// Rounds of `measure(case)` for each case, interleaved; a case that is cut
// once is measured no more. Gives each case's times and the round of its cut.
async function rounds(count, cases, measure) {
  const results = Object.fromEntries(cases.map((name) => [name, { times: [], cutInRound: null }]));
  for (let round = 1; round <= count; round++) {
    for (const name of cases) {
      const result = results[name];
      if (result.cutInRound !== null) continue;
      const value = await measure(name);
      if (value === null) result.cutInRound = round;
      else result.times.push(value);
    }
  }
  return results;
}

const statistics = { median, worst };

// Rounds of each of `cases` beside an idle worker, measured by `measure`,
// and their rows: the median and the worst, each with its target (the idle
// worker's value plus its margin in `marginsMs`) or none. `text` names a
// case in the figures. Gives the results.
async function compare({ text, cases, measure, marginsMs, count }) {
  const results = await rounds(count, [idle, ...cases], measure);
  for (const [figure, of] of Object.entries(statistics)) {
    const refValue = of(results[idle].times);
    const refText = `${text(idle)}, ${figure} of ${count}: ${ms(refValue)}`;
    console.log(`${refText} (reference)`);
    for (const name of cases) {
      const { times, cutInRound } = results[name];
      const cut = cutInRound !== null;
      const value = cut ? null : of(times);
      const marginMs = marginsMs[figure];
      const limit = marginMs === undefined ? null : refValue + marginMs;
      const cutText = `cut: no end ${CUT_MS / 1000} s after it began, in round ${cutInRound}`;
      const targetText = limit === null ? '' : `at most ${marginMs} ms beyond the reference: ${ms(limit)}`;
      console.log(`  ${text(name)}: ${cut ? cutText.toUpperCase() : ms(value)}${targetText ? ` (target ${targetText})` : ''}`);
      row({
        benchmark: 'teardown_js',
        figure: `${text(name)}, ${figure}`,
        value,
        unit: 'ms',
        reference: `${cut ? `${cutText}; ` : ''}${refText}`,
        target: targetText,
        met: limit === null ? null : !cut && value <= limit,
      });
    }
  }
  return results;
}

async function main() {
  const count = Number(process.argv[2] ?? 40);
  const waiting = ['a writeAsync waiting', 'a drainAsync waiting'];
  const inProcess = await compare({
    text: (name) => (name === idle ? `worker.terminate() of ${idle}` : `worker.terminate() with ${name}`),
    cases: waiting,
    measure: terminateMs,
    marginsMs: { median: waitTargetMs },
    count,
  });
  await compare({
    text: (name) => `worker.terminate() of ${name}, in a process of its own`,
    cases: ['a worker blocked in write()', 'a worker blocked in drain()'],
    measure: async (name) => terminateInProcessMs(name),
    marginsMs: { median: waitTargetMs },
    count,
  });
  await compare({
    text: (name) => `process.exit() with ${name}`,
    cases: ['a worker blocked in write()'],
    measure: exitMs,
    marginsMs: { median: exitTargetMs },
    count,
  });

  // A worker whose terminate was cut still blocks, and would hold this
  // process's exit for ever.
  if (waiting.some((name) => inProcess[name].cutInRound !== null)) process.kill(process.pid, 'SIGKILL');
}

if (process.argv[2] === '--measure') {
  measures[process.argv[3]](process.argv[4]);
} else {
  main();
}
