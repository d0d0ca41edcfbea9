'use strict';
// devices() of both classes over virtual devices described by scenarios.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const modulePath = path.resolve(__dirname, '../../../index.js');

const scenario = {
  defaultInput: 'mic-a',
  defaultOutput: 'spk',
  devices: [
    { uid: 'mic-a', name: 'Mic A', input: { channels: 1, format: 'float32' }, nominalRate: 44100 },
    { uid: 'spk', name: 'Speaker', output: { channels: 2, format: 'int16' } },
    { uid: 'both', input: { channels: 4, format: 'float32' }, output: { channels: 6, format: 'float32' }, nominalRate: 96000 },
    { uid: 'nameless', input: { channels: 2, format: 'float32' }, unreadable: ['name'] },
    { uid: 'wide', name: 'Wide', input: { channels: 2, format: 'int24' } },
    { uid: 'anon', name: 'No UID', input: { channels: 1, format: 'int16' }, unreadable: ['uid'] },
  ],
};

// Runs `body` (source text with `m` bound to the module) in a child process
// whose virtual audio system reads `scenarioValue`, and returns its JSON output.
function inScenario(scenarioValue, body) {
  const source = `const m = require(${JSON.stringify(modulePath)});
    const out = (() => { ${body} })();
    process.stdout.write(JSON.stringify(out));`;
  const env = { ...process.env, ORVANE_VIRTUAL_AUDIO: typeof scenarioValue === 'string' ? scenarioValue : JSON.stringify(scenarioValue) };
  const child = spawnSync(process.execPath, ['-e', source], { env, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  return { result: JSON.parse(child.stdout), stderr: child.stderr };
}

process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify(scenario);
const { OrvaneBridge, OrvaneOutputBridge } = require(modulePath);

test('input devices: order, properties and defaults', () => {
  const devices = OrvaneBridge.devices();
  assert.deepEqual(devices, [
    { index: 0, name: 'Mic A', id: 'coreaudio:mic-a', maxInputChannels: 1, defaultSampleRate: 44100, isDefault: true },
    { index: 1, name: 'both', id: 'coreaudio:both', maxInputChannels: 4, defaultSampleRate: 96000, isDefault: false },
    { index: 2, name: 'Unknown Device 2', id: 'coreaudio:nameless', maxInputChannels: 2, defaultSampleRate: 48000, isDefault: false },
    { index: 3, name: 'Wide', id: 'coreaudio:wide', maxInputChannels: 0, defaultSampleRate: 0, isDefault: false },
    { index: 4, name: 'No UID', id: '', maxInputChannels: 1, defaultSampleRate: 48000, isDefault: false },
  ]);
  for (const device of devices) {
    assert.deepEqual(Object.keys(device), ['index', 'name', 'id', 'maxInputChannels', 'defaultSampleRate', 'isDefault']);
    for (const key of Object.keys(device)) {
      const d = Object.getOwnPropertyDescriptor(device, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true]);
    }
  }
});

test('output devices carry maxOutputChannels', () => {
  const devices = OrvaneOutputBridge.devices();
  assert.deepEqual(devices, [
    { index: 0, name: 'Speaker', id: 'coreaudio:spk', maxOutputChannels: 2, defaultSampleRate: 48000, isDefault: true },
    { index: 1, name: 'both', id: 'coreaudio:both', maxOutputChannels: 6, defaultSampleRate: 96000, isDefault: false },
  ]);
  assert.deepEqual(Object.keys(devices[0]), ['index', 'name', 'id', 'maxOutputChannels', 'defaultSampleRate', 'isDefault']);
});

test('arguments are ignored and every call returns fresh objects', () => {
  const first = OrvaneBridge.devices();
  first[0].name = 'changed';
  delete first[1].id;
  first.pop();
  assert.deepEqual(OrvaneBridge.devices(5), OrvaneBridge.devices({}));
  assert.equal(OrvaneBridge.devices().length, 5);
  assert.equal(OrvaneBridge.devices()[0].name, 'Mic A');
  assert.notEqual(OrvaneBridge.devices(), OrvaneBridge.devices());
});

test('a failed enumeration throws the backend status', () => {
  const { result } = inScenario({ ...scenario, enumerationStatus: -50 }, `
    return [m.OrvaneBridge, m.OrvaneOutputBridge].map((cls) => {
      try { cls.devices(); return 'no error'; } catch (e) { return { code: e.code, message: e.message }; }
    });`);
  const expected = { code: 'GenericFailure', message: 'Failed to enumerate devices: A backend-specific error has occurred: -50' };
  assert.deepEqual(result, [expected, expected]);
});

test('default marks: none without a default, case-sensitive UID match', () => {
  const noDefault = inScenario({ ...scenario, defaultInput: null, defaultOutput: null },
    'return [...m.OrvaneBridge.devices(), ...m.OrvaneOutputBridge.devices()].map((d) => d.isDefault);');
  assert.ok(noDefault.result.every((isDefault) => isDefault === false));

  const caseScenario = {
    defaultInput: 'MIC',
    devices: [
      { uid: 'mic', input: { channels: 1, format: 'float32' } },
      { uid: 'MIC', input: { channels: 1, format: 'float32' } },
      { uid: 'MIC', name: 'Twin', input: { channels: 1, format: 'float32' } },
    ],
  };
  const marks = inScenario(caseScenario, 'return m.OrvaneBridge.devices().map((d) => d.isDefault);');
  assert.deepEqual(marks.result, [false, true, true]);
});

test('no device of a direction, and a malformed scenario, give empty lists', () => {
  const inputsOnly = inScenario({ devices: [{ uid: 'mic', input: { channels: 1, format: 'float32' } }] },
    'return [m.OrvaneBridge.devices().length, m.OrvaneOutputBridge.devices()];');
  assert.deepEqual(inputsOnly.result, [1, []]);

  const malformed = inScenario('{"devices": [', 'return [m.OrvaneBridge.devices(), m.OrvaneOutputBridge.devices()];');
  assert.deepEqual(malformed.result, [[], []]);
  assert.equal(malformed.stderr.trim().split('\n').length, 1);
  assert.match(malformed.stderr, /ORVANE_VIRTUAL_AUDIO/);
});

test('without a scenario: the default pair', () => {
  const env = { ...process.env };
  delete env.ORVANE_VIRTUAL_AUDIO;
  const child = spawnSync(process.execPath, ['-e', `const m = require(${JSON.stringify(modulePath)});
    process.stdout.write(JSON.stringify([m.OrvaneBridge.devices(), m.OrvaneOutputBridge.devices()]));`], { env, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  const [inputs, outputs] = JSON.parse(child.stdout);
  assert.deepEqual(inputs, [{ index: 0, name: 'Virtual Microphone', id: 'coreaudio:virtual-microphone', maxInputChannels: 1, defaultSampleRate: 48000, isDefault: true }]);
  assert.deepEqual(outputs, [{ index: 0, name: 'Virtual Speaker', id: 'coreaudio:virtual-speaker', maxOutputChannels: 2, defaultSampleRate: 48000, isDefault: true }]);
});
