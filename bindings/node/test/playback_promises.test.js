'use strict';
// The promises of the asynchronous calls on the paths where they cannot be
// kept: a writeAsync or drainAsync whose waiting thread the system refuses
// throws and leaves no promise behind in the host, and once the environment
// is ending writeAsync, drainAsync and openAsync still return a promise.
// Each runs in a child process on a speaker that never plays.
const { scenarioCopy, runChild } = require('./support/playback.js');
const { childTimeoutMs, withoutLeakCheck } = require('./support/children.js');
const { buildHostSeams, preloading } = require('./support/host_seams.js');

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');

const scenario = scenarioCopy('playback-stalled.json');
const modulePath = path.resolve(__dirname, '../../../index.js');

// Prints the line `result <json>`; the test reads it back.
function resultOf(child) {
  assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
  assert.equal(child.code, 0, child.stderr);
  const line = child.stdout.split('\n').find((l) => l.startsWith('result '));
  assert.ok(line, `no result from the child: ${child.stdout}${child.stderr}`);
  return JSON.parse(line.slice('result '.length));
}

test('calls whose waiting thread is refused throw, and their promises are freed', { timeout: childTimeoutMs(60000) }, async () => {
  // The queue full and the stream's threads running, the process may start
  // no more threads: a lowered limit applies to a user other than root, so
  // root gives up its rights to a user of none.
  const child = await runChild(`
    const v8 = require('node:v8');
    const { execFileSync } = require('node:child_process');
    const output = new OrvaneOutputBridge({ format: 'float32' });
    const chunk = floats(4096, 1);
    for (let i = 0; i < 32; i++) output.write(chunk);
    execFileSync('prlimit', ['--pid', String(process.pid), '--nproc=0']);
    if (process.getuid() === 0) {
      process.setgid(65534);
      process.setuid(65534);
    }
    const handles = () => v8.getHeapStatistics().used_global_handles_size;
    const messages = new Set();
    const fail = (call) => {
      try {
        call();
      } catch (error) {
        messages.add(error.code + ': ' + error.message.replace(/: .*/, ''));
        return true;
      }
      return false;
    };
    // The first write may still fit beside the one the speaker took.
    fail(() => output.writeAsync(chunk));
    const before = handles();
    let failed = 0;
    for (let i = 0; i < 2000; i++) {
      if (fail(() => output.writeAsync(chunk))) failed++;
      if (fail(() => output.drainAsync())) failed++;
    }
    console.log('result ' + JSON.stringify({ failed, growth: handles() - before, messages: [...messages] }));`,
  scenario, [], withoutLeakCheck());
  const { failed, growth, messages } = resultOf(child);
  assert.deepEqual(messages, ['GenericFailure: Failed to spawn the playback waiter thread']);
  assert.equal(failed, 4000);
  // A promise kept for each would be 128 KB of global handles.
  assert.ok(growth <= 4096, `global handles grew by ${growth} bytes over ${failed} failed calls`);
});

test('while the environment is ending, every asynchronous call returns a promise', { timeout: childTimeoutMs(60000) }, async () => {
  // The host refuses then to unwrap \`this\`, to make a promise or settle one,
  // and to throw; the code that runs on for a moment must not get undefined.
  // The preloaded seams answer as such a host does while JavaScript in fact
  // runs on, from before the call or from the middle of it.
  const child = await runChild(`
    const { OrvaneBridge } = require(${JSON.stringify(modulePath)});
    const idle = new OrvaneOutputBridge({ format: 'float32' });
    const open = new OrvaneOutputBridge({ format: 'float32' });
    const chunk = floats(4096, 1);
    open.write(chunk);
    const full = new OrvaneOutputBridge({ format: 'float32' });
    for (let i = 0; i < 32; i++) full.write(chunk);
    // The speaker takes at most one chunk: after this one the queue is full.
    full.writeAsync(chunk).catch(() => {});
    const calls = {
      'drainAsync() with no stream': () => idle.drainAsync(),
      'drainAsync() behind queued audio': () => full.drainAsync(),
      'writeAsync of an empty Buffer': () => idle.writeAsync(Buffer.alloc(0)),
      'writeAsync of a chunk that fits': () => open.writeAsync(chunk),
      'writeAsync of a chunk that waits': () => full.writeAsync(chunk),
      'OrvaneOutputBridge.openAsync()': () => OrvaneOutputBridge.openAsync(),
      'OrvaneBridge.openAsync()': () => OrvaneBridge.openAsync(),
    };
    const endings = {
      'before the call': { ORVANE_HOST_ENDING: '1' },
      'as the call makes its promise': { ORVANE_HOST_ENDING_AT: 'napi_create_promise' },
      'as the call settles its promise': { ORVANE_HOST_ENDING_AT: 'napi_resolve_deferred' },
    };
    const returned = {};
    for (const [ending, variables] of Object.entries(endings)) {
      for (const [name, call] of Object.entries(calls)) {
        Object.assign(process.env, variables);
        let got;
        try {
          const value = call();
          got = value instanceof Promise ? 'a promise' : String(value);
          if (value instanceof Promise) value.catch(() => {});
        } catch (error) {
          got = 'threw ' + error.message;
        }
        delete process.env.ORVANE_HOST_ENDING;
        delete process.env.ORVANE_HOST_ENDING_AT;
        returned[name + ', the environment ending ' + ending] = got;
      }
    }
    for (const output of [open, full]) output.stop();
    console.log('result ' + JSON.stringify(returned));`,
  scenario, [], withoutLeakCheck(preloading(buildHostSeams())));
  const returned = resultOf(child);
  assert.equal(Object.keys(returned).length, 21);
  assert.deepEqual(Object.entries(returned).filter(([, value]) => value !== 'a promise'), []);
});
