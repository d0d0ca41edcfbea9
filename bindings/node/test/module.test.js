'use strict';
// Loading the module: its exports, the class tables and their descriptors,
// version(), and loading in worker threads.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { firstMessages } = require('./support/workers.js');

const modulePath = path.resolve(__dirname, '../../../index.js');
const orvane = require(modulePath);
const { OrvaneBridge, OrvaneOutputBridge } = orvane;

test('exports exactly the two classes', () => {
  assert.deepEqual(Object.keys(orvane).sort(), ['OrvaneBridge', 'OrvaneOutputBridge']);
  assert.deepEqual(Reflect.ownKeys(orvane).sort(), ['OrvaneBridge', 'OrvaneOutputBridge']);
  assert.equal(typeof OrvaneBridge, 'function');
  assert.equal(OrvaneBridge.name, 'OrvaneBridge');
  assert.equal(OrvaneOutputBridge.name, 'OrvaneOutputBridge');
});

test('the module image exports its entry point and nothing else', () => {
  // nm comes with binutils, which the C++ compiler the build needs brings.
  const image = path.resolve(path.dirname(modulePath), process.env.ORVANE_MODULE_PATH || 'build/Release/orvane.node');
  const listed = spawnSync('nm', ['-D', '--defined-only', image], { encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.error?.message ?? listed.stderr);
  const names = listed.stdout.split('\n').filter(Boolean).map((line) => line.split(/\s+/).pop());
  assert.deepEqual(names, ['napi_register_module_v1']);
});

const tables = [
  {
    cls: OrvaneBridge,
    statics: ['devices', 'openAsync', 'version'],
    methods: ['start', 'stop'],
    getters: ['isOpen', 'vadProbability'],
  },
  {
    cls: OrvaneOutputBridge,
    statics: ['devices', 'openAsync', 'version'],
    methods: ['drain', 'drainAsync', 'stop', 'write', 'writeAsync'],
    getters: ['isPlaying'],
  },
];

for (const { cls, statics, methods, getters } of tables) {
  test(`${cls.name} member table and attributes`, () => {
    for (const name of statics) {
      const d = Object.getOwnPropertyDescriptor(cls, name);
      assert.equal(typeof d.value, 'function', name);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
    }
    const protoKeys = Reflect.ownKeys(cls.prototype).filter((k) => k !== 'constructor').sort();
    assert.deepEqual(protoKeys, [...methods, ...getters].sort());
    for (const name of methods) {
      const d = Object.getOwnPropertyDescriptor(cls.prototype, name);
      assert.equal(typeof d.value, 'function', name);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
    }
    for (const name of getters) {
      const d = Object.getOwnPropertyDescriptor(cls.prototype, name);
      assert.equal(typeof d.get, 'function', name);
      assert.equal(d.set, undefined, name);
      assert.deepEqual([d.enumerable, d.configurable], [true, true], name);
    }
  });
}

test('version() of both classes: same content, fresh objects, keys in order', () => {
  assert.notEqual(OrvaneBridge.version, OrvaneOutputBridge.version);
  const a = OrvaneBridge.version();
  const b = OrvaneOutputBridge.version(5, {}, 'ignored');
  assert.deepEqual(Object.keys(a), ['orvane', 'audioBackend']);
  assert.deepEqual(a, b);
  assert.equal(a.orvane, '4.3.0');
  assert.match(a.audioBackend, /^\S.* \d+\.\d+$/);
  a.orvane = 'changed';
  delete a.audioBackend;
  assert.deepEqual(OrvaneBridge.version(), b);
  assert.notEqual(OrvaneBridge.version(), OrvaneBridge.version());
});

test('getters refuse a this that carries no native object of their class', () => {
  const cases = [
    [OrvaneBridge, 'isOpen', 'OrvaneBridge'],
    [OrvaneBridge, 'vadProbability', 'OrvaneBridge'],
    [OrvaneOutputBridge, 'isPlaying', 'OrvaneOutputBridge'],
  ];
  for (const [cls, getter, name] of cases) {
    const get = Object.getOwnPropertyDescriptor(cls.prototype, getter).get;
    for (const self of [{}, 5, undefined, OrvaneBridge.prototype, OrvaneOutputBridge.prototype]) {
      assert.throws(() => get.call(self), {
        code: 'InvalidArg',
        message: `Failed to unwrap exclusive reference of \`${name}\` type from napi value`,
      });
    }
  }
});

test('every worker thread that loads the module gets working classes of its own', async () => {
  const source = `
    const { parentPort } = require('node:worker_threads');
    const m = require(${JSON.stringify(modulePath)});
    parentPort.postMessage({ keys: Object.keys(m), version: m.OrvaneOutputBridge.version() });
  `;
  const results = await firstMessages(source, 3);
  for (const result of results) {
    assert.deepEqual(result.keys, ['OrvaneBridge', 'OrvaneOutputBridge']);
    assert.deepEqual(result.version, OrvaneBridge.version());
  }
  // The main thread's classes still work after the workers have gone.
  assert.equal(OrvaneBridge.version().orvane, '4.3.0');
});
