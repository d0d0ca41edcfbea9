'use strict';
// The promises of writeAsync and drainAsync on the paths where they cannot be
// kept: a call whose waiting thread the system refuses throws and leaves no
// promise behind in the host, and once the environment is ending a call
// still returns the promise it made. Each runs in a child process on a
// speaker that never plays.
const { scenarioCopy, runChild } = require('./support/playback.js');
const { childTimeoutMs, withoutLeakCheck } = require('./support/children.js');
const { buildHostSeams, preloading } = require('./support/host_seams.js');

const test = require('node:test');
const assert = require('node:assert/strict');

const scenario = scenarioCopy('playback-stalled.json');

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

test('while the environment is ending, the calls still return their promises', { timeout: childTimeoutMs(60000) }, async () => {
  // The host refuses every settle then, and nothing can be thrown either;
  // the code that runs on for a moment must not get undefined. The preloaded
  // seams answer as such a host does while JavaScript in fact runs on.
  const child = await runChild(`
    const idle = new OrvaneOutputBridge({ format: 'float32' });
    const output = new OrvaneOutputBridge({ format: 'float32' });
    const chunk = floats(4096, 1);
    for (let i = 0; i < 32; i++) output.write(chunk);
    const calls = {
      'drainAsync() with no stream': () => idle.drainAsync(),
      'writeAsync of an empty Buffer': () => idle.writeAsync(Buffer.alloc(0)),
      'writeAsync of a chunk that fits at once or waits': () => output.writeAsync(chunk),
      'writeAsync of a chunk that waits': () => output.writeAsync(chunk),
    };
    process.env.ORVANE_HOST_ENDING = '1';
    const returned = {};
    const kept = [];
    for (const [name, call] of Object.entries(calls)) {
      try {
        const value = call();
        returned[name] = value instanceof Promise ? 'a promise' : String(value);
        if (value instanceof Promise) kept.push(value.catch(() => {}));
      } catch (error) {
        returned[name] = 'threw ' + error.message;
      }
    }
    delete process.env.ORVANE_HOST_ENDING;
    output.stop();
    console.log('result ' + JSON.stringify(returned));`,
  scenario, [], withoutLeakCheck(preloading(buildHostSeams())));
  const returned = resultOf(child);
  for (const [name, value] of Object.entries(returned)) assert.equal(value, 'a promise', name);
  assert.equal(Object.keys(returned).length, 4);
});
