'use strict';
// Teardown while playback tasks wait: a worker's terminate() and the
// process's exit() return although the speaker never takes the queued audio
// (a device at a millionth of real time), while a writeAsync waits for room
// and while a drainAsync polls for its marker. The host joins its worker
// pool before it ends, so any task that waited without bound would hold the
// teardown for ever: here the test's timeout would end it.
const { scenarioCopy, runChild } = require('./support/playback.js');

const scenario = scenarioCopy('playback-stalled.json');
process.env.ORVANE_VIRTUAL_AUDIO = scenario;

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');

const modulePath = path.resolve(__dirname, '../../../index.js');

// Leaves a task of `kind` waiting on the stalled speaker and says 'waiting'
// through `report`. The device takes at most one chunk into its first buffer
// and then nothing: 31 chunks and three writes leave at least one write
// waiting for room; four chunks leave a drain's marker queued behind them.
const waitingTask = (kind, report) => `{
  const { OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
  const chunk = Buffer.from(new Float32Array(4096).fill(0.25).buffer);
  const output = new OrvaneOutputBridge({ format: 'float32' });
  const pending = [];
  if (${JSON.stringify(kind)} === 'writeAsync') {
    for (let i = 0; i < 31; i++) output.write(chunk);
    for (let i = 0; i < 3; i++) pending.push(output.writeAsync(chunk));
  } else {
    for (let i = 0; i < 4; i++) output.write(chunk);
    pending.push(output.drainAsync());
  }
  Promise.all(pending).then(() => ${report}('settled'));
  ${report}('waiting');
}`;

const kinds = ['writeAsync', 'drainAsync'];

for (const kind of kinds) {
  test(`worker.terminate() returns while a ${kind} waits on a speaker that never plays`, { timeout: 60000 }, async () => {
    const source = `const { parentPort } = require('node:worker_threads');
      ${waitingTask(kind, 'parentPort.postMessage')}`;
    const worker = new Worker(source, { eval: true });
    const messages = [];
    worker.on('message', (message) => messages.push(message));
    await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.equal(await worker.terminate(), 1);
    assert.deepEqual(messages, ['waiting']);
  });

  test(`process.exit() keeps its code while a ${kind} waits on a speaker that never plays`, { timeout: 60000 }, async () => {
    const child = await runChild(
      `${waitingTask(kind, 'console.log')}
      setImmediate(() => process.exit(7));`,
      scenario,
    );
    assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
    assert.equal(child.code, 7, child.stderr);
    assert.equal(child.stdout, 'waiting\n');
    assert.equal(child.stderr, '');
  });
}
