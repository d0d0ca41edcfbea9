'use strict';
// Inputs at the limits: values too deep to read, and reasons too long for the
// host to make into a string. Each must end in an Error, never a crash or a
// half-made object.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { OrvaneBridge, OrvaneOutputBridge } = require('../../../index.js');

const modulePath = path.resolve(__dirname, '../../../index.js');

const tooDeep = { code: 'InvalidArg', message: /nested more than 1000 levels deep.* on OrvaneOptions\.device$/ };

test('cyclic and very deep device values are refused', () => {
  const cyclicObject = { id: 'x' };
  cyclicObject.self = cyclicObject;
  const cyclicArray = [];
  cyclicArray.push(cyclicArray);
  let deepObject = { id: 'x' };
  for (let i = 0; i < 20000; i++) deepObject = { id: 'x', inner: deepObject };
  let deepArray = [];
  for (let i = 0; i < 20000; i++) deepArray = [deepArray];
  for (const device of [cyclicObject, cyclicArray, deepObject, deepArray]) {
    assert.throws(() => new OrvaneBridge({ device }), tooDeep);
  }
  assert.throws(() => new OrvaneOutputBridge({ device: cyclicArray }), {
    code: 'InvalidArg',
    message: / on OrvaneOutputOptions\.device$/,
  });

  // Nesting within the limit is read (and then judged by the device rules).
  let fine = { id: 'coreaudio:nothing' };
  for (let i = 0; i < 990; i++) fine = { id: 'coreaudio:nothing', inner: fine };
  assert.throws(() => new OrvaneBridge({ device: fine }), { message: 'No microphone found matching "coreaudio:nothing"' });
});

// Runs in a worker with a 1 MiB stack, inside a child process so that a crash
// shows as a failed exit instead of ending the test runner.
const smallStackSource = `
const { Worker } = require('node:worker_threads');
const source = \`
  const { parentPort, workerData } = require('node:worker_threads');
  const { OrvaneBridge, OrvaneOutputBridge } = require(workerData);
  const nest = (levels, wrap) => { let v = []; for (let i = 1; i < levels; i++) v = wrap(v); return v; };
  const cyclicArray = []; cyclicArray.push(cyclicArray);
  const cyclicObject = { id: 'x' }; cyclicObject.self = cyclicObject;
  const values = {
    cyclicArray, cyclicObject,
    deepArray: nest(1001, (v) => [v]),
    deepObject: nest(20000, (v) => ({ inner: v })),
    atTheCap: nest(1000, (v) => [v]),
  };
  const calls = {
    capture: (device) => new OrvaneBridge({ device }),
    playback: (device) => new OrvaneOutputBridge({ device }),
    captureOpenAsync: (device) => OrvaneBridge.openAsync({ device }),
    playbackOpenAsync: (device) => OrvaneOutputBridge.openAsync({ device }),
  };
  (async () => {
    const results = {};
    for (const [value, device] of Object.entries(values)) {
      for (const [call, fn] of Object.entries(calls)) {
        // openAsync throws bad options at once; the device rules reject later.
        try { await fn(device); results[value + ' ' + call] = 'no error'; }
        catch (error) { results[value + ' ' + call] = error.code + ': ' + error.message; }
      }
    }
    parentPort.postMessage(results);
  })();
\`;
const worker = new Worker(source, { eval: true, workerData: process.argv[1], resourceLimits: { stackSizeMb: 1 } });
worker.once('message', (results) => process.stdout.write(JSON.stringify(results)));
worker.once('error', (error) => { console.error(error); process.exitCode = 1; });
`;

test('cyclic and very deep device values are refused in a worker with a 1 MiB stack', () => {
  const child = spawnSync(process.execPath, ['-e', smallStackSource, modulePath], { encoding: 'utf8' });
  assert.equal(child.status, 0, `exit ${child.status} signal ${child.signal}: ${child.stderr}`);
  const results = JSON.parse(child.stdout);
  for (const [key, result] of Object.entries(results)) {
    const record = /^playback/.test(key.split(' ')[1]) ? 'OrvaneOutputOptions' : 'OrvaneOptions';
    if (key.startsWith('atTheCap')) {
      // Read in full, then refused by the device rules.
      assert.equal(result, `InvalidArg: device must be a number (index), string (name), or object with 'id' property`, key);
    } else {
      assert.match(result, new RegExp(`^InvalidArg: .*nested more than 1000 levels deep.* on ${record}\\.device$`), key);
    }
  }
  assert.equal(Object.keys(results).length, 20);
});

// Out of memory: a child process whose address space is limited to what a
// process with the module loaded takes plus `extraKiB`. The same program
// measures that size first, so the limit follows the host's own needs.
const underAsan = /asan/.test(process.env.LD_PRELOAD ?? '');
const asanSkip = underAsan && 'address space is not limited under AddressSanitizer';
const childPrelude = `
const orvane = require(process.argv[1]);
const errorOf = (fn) => { try { fn(); return null; } catch (error) { return { code: error.code, message: error.message, isError: error instanceof Error }; } };
const report = (findings) => process.stdout.write(JSON.stringify(findings));
if (process.argv[2] === 'measure') {
  report(Number(require('node:fs').readFileSync('/proc/self/status', 'utf8').match(/VmSize:\\s+(\\d+)/)[1]));
  process.exit(0);
}
`;
let baselineKiB = null;

function underAddressLimit(extraKiB, source) {
  const env = { ...process.env, ORVANE_VIRTUAL_AUDIO: '' };
  const program = childPrelude + source;
  if (baselineKiB === null) {
    const measured = spawnSync(process.execPath, ['-e', program, modulePath, 'measure'], { encoding: 'utf8', env });
    assert.equal(measured.status, 0, measured.stderr);
    baselineKiB = JSON.parse(measured.stdout);
  }
  const limit = baselineKiB + extraKiB;
  const child = spawnSync('bash', ['-c', `ulimit -v ${limit} && exec "$0" -e "$1" "$2"`, process.execPath, program, modulePath], { encoding: 'utf8', env });
  assert.equal(child.status, 0, `exit ${child.status} signal ${child.signal}: ${child.stderr}`);
  return JSON.parse(child.stdout);
}

const outOfMemory = { code: 'GenericFailure', message: 'Out of memory: a native allocation failed', isError: true };

test('a write that runs out of memory throws an Error and the object goes on working', { skip: asanSkip }, () => {
  // Room for the 1 GiB Buffer, not for its 2 GiB of samples.
  const findings = underAddressLimit(1536 * 1024, `
    const playback = new orvane.OrvaneOutputBridge({ format: 'int16' });
    const huge = Buffer.alloc(2 ** 30);
    const write = errorOf(() => playback.write(huge));
    const writeAsync = errorOf(() => playback.writeAsync(huge));
    playback.write(Buffer.alloc(64));
    const isPlaying = playback.isPlaying;
    playback.stop();
    report({ write, writeAsync, isPlaying });
  `);
  assert.deepEqual(findings, { write: outOfMemory, writeAsync: outOfMemory, isPlaying: true });
});

test('an open that runs out of memory throws, or rejects from the worker pool, with an Error', { skip: asanSkip }, () => {
  // The 64 MiB name is read on the JavaScript thread; its search among the
  // device names, which lower-cases it, does not fit (on the pool thread for
  // openAsync).
  const findings = underAddressLimit(256 * 1024, `
    const device = 'a'.repeat(2 ** 26);
    const constructor = errorOf(() => new orvane.OrvaneOutputBridge({ device }));
    orvane.OrvaneOutputBridge.openAsync({ device }).then(
      () => report({ constructor, openAsync: 'resolved' }),
      async (error) => {
        const later = await orvane.OrvaneOutputBridge.openAsync({ device: 'Virtual' });
        report({ constructor, openAsync: { code: error.code, message: error.message, isError: error instanceof Error }, later: later instanceof orvane.OrvaneOutputBridge });
      },
    );
  `);
  assert.deepEqual(findings, { constructor: outOfMemory, openAsync: outOfMemory, later: true });
});

test('a reason longer than the longest string still throws, shortened', () => {
  // The description holds the whole text, so the reason outgrows what the
  // host can make into a string.
  const huge = 'a'.repeat(2 ** 29 - 28);
  assert.throws(() => new OrvaneOutputBridge({ format: [huge] }), (error) => {
    assert.equal(error.code, 'StringExpected');
    assert.ok(error.message.startsWith('Failed to convert JavaScript value `Object ["aaa'));
    assert.ok(error.message.endsWith(' on OrvaneOutputOptions.format'));
    assert.ok(error.message.length < 4096);
    return true;
  });
});
