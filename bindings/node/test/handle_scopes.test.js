'use strict';
// A blocked write() or drain() asks whether JavaScript can still run every
// 10 or 20 ms; each look must leave no handle behind in the call's scope,
// however long the call waits. A child node preloads support/host_seams.cpp,
// which counts V8's handles at each napi_call_function of the module (one a
// look here); a worker blocks on the stalled speaker and is terminated after
// 2 s.
const { scenarioCopy, runChild, blockedCalls, blockedWorker } = require('./support/playback.js');
const { childTimeoutMs, withoutLeakCheck } = require('./support/children.js');

const test = require('node:test');
const assert = require('node:assert/strict');
const { buildHostSeams, preloading } = require('./support/host_seams.js');

const scenario = scenarioCopy('playback-stalled.json');
const seams = buildHostSeams();

for (const [name, call] of Object.entries(blockedCalls)) {
  test(`a ${name}() blocked for 2 s leaves the handle count flat`, { timeout: childTimeoutMs(60000) }, async () => {
    const child = await runChild(`
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(${JSON.stringify(blockedWorker(call))}, { eval: true });
      worker.once('message', () => setTimeout(() => worker.terminate(), 2000));`,
      scenario, [], withoutLeakCheck(preloading(seams)));
    assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
    assert.equal(child.code, 0, child.stderr);
    const counts = child.stderr.match(/^handle counts: calls=(\d+) first=(-?\d+) last=(-?\d+) most=(-?\d+)$/m);
    assert.ok(counts, `no counts from the child: ${child.stderr}`);
    const [calls, first, last, most] = counts.slice(1).map(Number);
    // 2 s of looks every 20 ms at the slowest: a hundred, or a quarter of that on a busy machine.
    assert.ok(calls >= 25, `only ${calls} looks`);
    assert.ok(first > 0, child.stderr);
    assert.equal(last, first, `the count went from ${first} to ${last} in ${calls} looks`);
    assert.equal(most, first, `the count rose to ${most} in ${calls} looks`);
  });
}
