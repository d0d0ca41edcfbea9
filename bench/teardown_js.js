'use strict';
// How long worker.terminate() takes while a playback task waits on a speaker
// that never takes its audio (a device at a millionth of real time): a
// writeAsync waiting for room in the full queue, and a drainAsync polling for
// a marker queued behind audio. Beside it, in the same run, the reference:
// the terminate of an idle worker that has loaded the module. Target: at
// most one task slice (20 ms) beyond the reference, median and worst alike.
//   node bench/teardown_js.js [rounds]
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { row, figureText } = require('./bench_table.js');

process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({
  speed: 0.000001,
  devices: [{ uid: 'stalled-speaker', output: { channels: 2, format: 'float32' } }],
});
const modulePath = path.resolve(__dirname, '..');
const sliceMs = 20;
const rounds = Number(process.argv[2] ?? 40);

// Each worker leaves its task waiting, then says so. The device takes at
// most one chunk, so three writes beyond 31 chunks leave one or two waiting,
// and four chunks keep a drain's marker behind them.
const setups = {
  idle: '',
  'open stream': `output.write(chunk);`,
  'writeAsync waiting': `
    for (let i = 0; i < 31; i++) output.write(chunk);
    for (let i = 0; i < 3; i++) output.writeAsync(chunk);`,
  'drainAsync polling': `
    for (let i = 0; i < 4; i++) output.write(chunk);
    output.drainAsync();`,
};

const workerSource = (setup) => `
  const { parentPort } = require('node:worker_threads');
  const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  const output = new OrvaneOutputBridge({ format: 'float32' });
  ${setup}
  parentPort.on('message', () => {}); // keeps the worker alive until terminate()
  parentPort.postMessage('ready');
`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function terminateMs(setup) {
  const worker = new Worker(workerSource(setup), { eval: true });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await sleep(Math.random() * 2 * sliceMs + 20); // well into the task's slices, at a random phase
  const start = process.hrtime.bigint();
  await worker.terminate();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

(async () => {
  const times = Object.fromEntries(Object.keys(setups).map((name) => [name, []]));
  for (let round = 0; round < rounds; round++) {
    for (const [name, setup] of Object.entries(setups)) times[name].push(await terminateMs(setup));
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
  const worst = (list) => Math.max(...list);
  const figures = [
    ['median', median],
    ['worst', worst],
  ];
  for (const [figure, of] of figures) {
    const reference = of(times.idle);
    console.log(`worker.terminate(), ${figure} of ${rounds}: idle worker ${reference.toFixed(2)} ms (reference)`);
    for (const name of ['writeAsync waiting', 'drainAsync polling']) {
      const value = of(times[name]);
      const limit = reference + sliceMs;
      console.log(`  with a ${name}: ${value.toFixed(2)} ms (target at most ${limit.toFixed(2)} ms)`);
      row({
        benchmark: 'teardown_js',
        figure: `worker.terminate() with a ${name}, ${figure}`,
        value,
        unit: 'ms',
        reference: `idle worker's terminate, ${figure}: ${figureText(reference, 'ms')}`,
        target: `at most one slice (${sliceMs} ms) beyond the reference: ${figureText(limit, 'ms')}`,
        met: value <= limit,
      });
    }
  }
})();
