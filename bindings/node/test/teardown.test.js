'use strict';
// Teardown while playback waits: a worker's terminate() and the process's
// exit() return although the speaker never takes the queued audio (a device
// at a millionth of real time), while a writeAsync waits for room, while a
// drainAsync waits for its marker, and while a worker is blocked in write()
// or drain(). The host joins a worker's thread before it lets it go, so any
// wait without end would hold the teardown for ever: here the test's timeout
// would end it.
const { scenarioCopy, runChild, blockedCalls, blockedWorker } = require('./support/playback.js');
const { childTimeoutMs, withoutLeakCheck } = require('./support/children.js');

const scenario = scenarioCopy('playback-stalled.json');
process.env.ORVANE_VIRTUAL_AUDIO = scenario;

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');

const modulePath = path.resolve(__dirname, '../../../index.js');

// Tasks left waiting on the stalled speaker, which takes at most one chunk
// into its first buffer and then nothing. Behind 31 chunks, three writes
// leave at least one waiting for room, and three drains at least one marker;
// behind four chunks, a drain's marker is queued and never counted.
const setups = {
  'a writeAsync waits for room': `
    for (let i = 0; i < 31; i++) output.write(chunk);
    for (let i = 0; i < 3; i++) pending.push(output.writeAsync(chunk));`,
  "a drainAsync's marker waits for room": `
    for (let i = 0; i < 31; i++) output.write(chunk);
    for (let i = 0; i < 3; i++) pending.push(output.drainAsync());`,
  'a drainAsync polls for its marker': `
    for (let i = 0; i < 4; i++) output.write(chunk);
    pending.push(output.drainAsync());`,
};

// Told to stop, a blocked call gives up and returns, and the termination
// unwinds the worker (V8 may still run a statement or two first).
const blockedNames = { write: 'write() waits for room', drain: 'drain() waits for its marker' };

// Leaves the tasks of `setup` waiting and says 'waiting' through `report`.
const waitingTask = (setup, report) => `{
  const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  const output = new OrvaneOutputBridge({ format: 'float32' });
  const pending = [];
  ${setup}
  Promise.all(pending).then(() => ${report}('settled'));
  ${report}('waiting');
}`;

// Starts a worker from `source`, waits for its first message ('waiting'),
// terminates it and checks that nothing else came.
async function assertTerminates(source) {
  const worker = new Worker(source, { eval: true });
  const messages = [];
  worker.on('message', (message) => messages.push(message));
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.equal(await worker.terminate(), 1);
  assert.deepEqual(messages, ['waiting']);
}

// Runs `script`, which prints 'waiting' and then calls process.exit(7).
// What is left at exit is Node's to leave: no leak check.
async function assertExitsWithItsCode(script) {
  const child = await runChild(script, scenario, [], withoutLeakCheck());
  assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
  assert.equal(child.code, 7, child.stderr);
  assert.equal(child.stdout, 'waiting\n');
  assert.equal(child.stderr, '');
}

for (const [name, setup] of Object.entries(setups)) {
  test(`worker.terminate() returns while ${name} on a speaker that never plays`, { timeout: childTimeoutMs(60000) }, () =>
    assertTerminates(`const { parentPort } = require('node:worker_threads');
      ${waitingTask(setup, 'parentPort.postMessage')}`));

  test(`process.exit() keeps its code while ${name} on a speaker that never plays`, { timeout: childTimeoutMs(60000) }, () =>
    assertExitsWithItsCode(`${waitingTask(setup, 'console.log')}
      setImmediate(() => process.exit(7));`));
}

for (const [kind, call] of Object.entries(blockedCalls)) {
  const name = blockedNames[kind];
  test(`worker.terminate() returns while its ${name} on a speaker that never plays`, { timeout: childTimeoutMs(60000) }, () =>
    assertTerminates(blockedWorker(call)));

  test(`process.exit() on the main thread keeps its code while a worker's ${name}`, { timeout: childTimeoutMs(60000) }, () =>
    assertExitsWithItsCode(`const { Worker } = require('node:worker_threads');
      const worker = new Worker(${JSON.stringify(blockedWorker(call))}, { eval: true });
      worker.once('message', (message) => {
        console.log(message);
        process.exit(7);
      });`));
}
