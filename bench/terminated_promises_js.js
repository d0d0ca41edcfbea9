'use strict';
// What the asynchronous calls return in workers that are being terminated.
// For each call, WORKERS workers loop on it, one after another, and each
// posts what it got the first time that was not a Promise (or what it
// threw); the main thread terminates each 5 to 25 ms after it began to loop.
// Two figures per call, each with the target 0:
// - the workers whose JavaScript saw something other than a Promise;
// - the calls that returned something other than a promise to the host, as
//   the preloaded host seams (bindings/node/test/support/host_seams.cpp)
//   count them: what JavaScript is handed, whether or not the terminating
//   worker lives to look at it.
// The 'error' events of the workers are given beside them. Where the
// termination meets the call is a matter of timing, so this is measured
// here and not tested. Each call runs in a process of its own.
//   node bench/terminated_promises_js.js [workers per call, default 50]
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { row } = require('./bench_table.js');
const { buildHostSeams, preloading } = require('../bindings/node/test/support/host_seams.js');

const modulePath = path.resolve(__dirname, '..');
const TERMINATE_AFTER_MS = { least: 5, most: 25 };
const RUN_TIMEOUT_MS = 300_000;

// A speaker that never takes more than its first chunk, and a microphone for
// the capture class's openAsync.
const scenario = JSON.stringify({
  speed: 0.000001,
  devices: [
    { uid: 'stalled-speaker', output: { channels: 2, format: 'float32' } },
    { uid: 'microphone', input: { channels: 1, format: 'float32' } },
  ],
});

// Each prepares its objects, then gives the call to loop on.
const calls = {
  'drainAsync() with no stream': `
    const output = new OrvaneOutputBridge({ format: 'float32' });
    const call = () => output.drainAsync();`,
  'writeAsync of an empty Buffer': `
    const output = new OrvaneOutputBridge({ format: 'float32' });
    const empty = Buffer.alloc(0);
    const call = () => output.writeAsync(empty);`,
  'writeAsync that waits': `
    const output = new OrvaneOutputBridge({ format: 'float32' });
    for (let i = 0; i < 32; i++) output.write(chunk);
    const call = () => output.writeAsync(chunk);`,
  'OrvaneOutputBridge.openAsync()': `
    const call = () => OrvaneOutputBridge.openAsync();`,
  'OrvaneBridge.openAsync()': `
    const call = () => OrvaneBridge.openAsync();`,
};

// ---- in the measuring process ------------------------------------------------

const workerSource = (prepare) => `
  const { parentPort } = require('node:worker_threads');
  const { OrvaneBridge, OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  ${prepare}
  parentPort.postMessage({ looping: true });
  for (;;) {
    let got;
    try {
      const value = call();
      if (value instanceof Promise) {
        value.catch(() => {});
        continue;
      }
      got = String(value);
    } catch (error) {
      got = 'threw ' + (error && error.message);
    }
    parentPort.postMessage({ got });
    break;
  }
`;

// What one worker looping on `call` saw before its termination: got is null
// when every call gave a Promise; error is its 'error' event, if any.
function terminatedWorker(call) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerSource(calls[call]), { eval: true });
    let got = null;
    let error = null;
    let looping = false;
    worker.on('message', (message) => {
      if (message.looping) {
        looping = true;
        const { least, most } = TERMINATE_AFTER_MS;
        setTimeout(() => worker.terminate(), least + Math.random() * (most - least));
      } else if (got === null) {
        got = message.got;
      }
    });
    worker.on('error', (thrown) => (error = thrown));
    worker.on('exit', () => {
      if (!looping) reject(new Error(`${call}: the worker ended before it looped: ${error}`));
      else resolve({ got, error });
    });
  });
}

// Prints { seen: { value: workers }, errors } of `workers` workers.
async function measure(call, workers) {
  const seen = {};
  let errors = 0;
  for (let i = 0; i < workers; i++) {
    const { got, error } = await terminatedWorker(call);
    if (got !== null) seen[got] = (seen[got] ?? 0) + 1;
    if (error !== null) errors++;
  }
  process.stdout.write(`${JSON.stringify({ seen, errors })}\n`);
}

// ---- the driver --------------------------------------------------------------

function runCall(call, workers, seams) {
  const child = spawnSync(process.execPath, [__filename, '--measure', call, String(workers)], {
    env: { ...preloading(seams), ORVANE_VIRTUAL_AUDIO: scenario },
    encoding: 'utf8',
    timeout: RUN_TIMEOUT_MS,
    killSignal: 'SIGKILL',
  });
  if (child.error) throw child.error;
  if (child.status !== 0) throw new Error(`${call}: ${child.signal ?? `exit ${child.status}`}: ${child.stderr}`);
  const counted = child.stderr.match(/^asynchronous methods: calls=(\d+) non-promises=(\d+)$/m);
  if (!counted) throw new Error(`${call}: no count from the host seams: ${child.stderr}`);
  const { seen, errors } = JSON.parse(child.stdout.trim().split('\n').pop());
  return { seen, errors, calls: Number(counted[1]), nonPromises: Number(counted[2]) };
}

function main() {
  const workers = Number(process.argv[2] ?? 50);
  const seams = buildHostSeams();
  for (const call of Object.keys(calls)) {
    const { seen, errors, calls: made, nonPromises } = runCall(call, workers, seams);
    const sawOther = Object.values(seen).reduce((sum, count) => sum + count, 0);
    const what = Object.entries(seen).map(([got, count]) => `${count}× ${got}`).join(', ');
    const errorText = `${errors} 'error' events`;
    console.log(`${call}, ${workers} workers terminated: ${sawOther} saw no Promise${what ? ` (${what})` : ''}; ` +
      `${nonPromises} of ${made} calls returned no promise to the host; ${errorText}`);
    row({
      benchmark: 'terminated_promises_js',
      figure: `${call}, ${workers} workers terminated in a loop on it: saw no Promise`,
      value: sawOther,
      reference: `${what || 'every call they saw gave a Promise'}; ${errorText}`,
      target: '0',
      met: sawOther === 0,
    });
    row({
      benchmark: 'terminated_promises_js',
      figure: `${call}, the same workers: calls that returned no promise to the host`,
      value: nonPromises,
      reference: `of ${made} calls; ${errorText}`,
      target: '0',
      met: nonPromises === 0,
    });
  }
}

if (process.argv[2] === '--measure') {
  measure(process.argv[3], Number(process.argv[4]));
} else {
  main();
}
