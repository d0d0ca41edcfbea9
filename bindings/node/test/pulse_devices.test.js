'use strict';
// devices() of both classes on a private PulseAudio server, as the server
// changes, and which audio system a process chooses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startPulseAudio, standardSinks, tone } = require('./support/sound_servers.js');
const { pactl } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { limited } = require('./support/children.js');

let server;
test.before(async () => {
  server = await startPulseAudio();
});
test.after(() => server?.stop());

// The lists the module should give for the server in `state`: sinks and
// sources in the order the server made them (the sine source first, each
// sink's monitor made with it).
function expectedDevices({ sinks, defaultSink, defaultSource }) {
  const sources = [
    { name: tone.name, description: `Sine source at ${tone.frequency} Hz`, channels: 1, rate: tone.rate },
    ...sinks.map((sink) => ({ ...sink, name: `${sink.name}.monitor`, description: `Monitor of ${sink.description}` })),
  ];
  const entry = (device, index, channelsKey, defaultName) => ({
    index,
    name: device.description,
    id: `pulse:${device.name}`,
    [channelsKey]: device.channels,
    defaultSampleRate: device.rate,
    isDefault: device.name === defaultName,
  });
  return {
    inputs: sources.map((source, index) => entry(source, index, 'maxInputChannels', defaultSource)),
    outputs: sinks.map((sink, index) => entry(sink, index, 'maxOutputChannels', defaultSink)),
  };
}

// Lists in the child after each change the parent makes, with no wait in
// between: the call right after pactl has returned must show it.
const listingChild = `
  (async () => {
    const backend = OrvaneBridge.version().audioBackend;
    for (;;) {
      tell('devices', { backend, inputs: OrvaneBridge.devices(), outputs: OrvaneOutputBridge.devices() });
      if ((await heard('next')).last) return finish({});
    }
  })();`;

test('devices() lists every sink and source with the server\'s names, formats and defaults, and follows its changes', async (t) => {
  const extra = { name: 'test_extra', description: 'Test Extra', rate: 32000, channels: 4 };
  let state = { sinks: standardSinks, defaultSink: 'test_speaker', defaultSource: tone.name };
  let extraModule;
  const changes = [
    ['the default sink set', () => pactl(server, 'set-default-sink', 'test_feed'), { defaultSink: 'test_feed' }],
    ['the default source set', () => pactl(server, 'set-default-source', 'test_surround.monitor'), { defaultSource: 'test_surround.monitor' }],
    ['a sink loaded', async () => (extraModule = await server.addSink(extra)), { sinks: [...standardSinks, extra] }],
    ['that sink unloaded', () => pactl(server, 'unload-module', String(extraModule)), { sinks: standardSinks }],
  ];
  const child = startChild(listingChild, server.clientEnv());
  t.after(() => child.kill());
  const first = await child.step('devices');
  assert.match(first.backend, /^\S*pulse\S* \d+\.\d+$/);
  assert.deepEqual({ inputs: first.inputs, outputs: first.outputs }, expectedDevices(state), 'at the start');
  for (const [index, [what, change, changed]] of changes.entries()) {
    await change();
    child.send('next', { last: false });
    const { inputs, outputs } = await child.step('devices');
    state = { ...state, ...changed };
    assert.deepEqual({ inputs, outputs }, expectedDevices(state), `after ${what}`);
    assert.equal(inputs.filter((d) => d.isDefault).length, 1, `one default input after ${what}`);
    assert.equal(outputs.filter((d) => d.isDefault).length, 1, `one default output after ${what}`);
    if (index === changes.length - 1) child.send('next', { last: true });
  }
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  // The defaults back for the rest of the file.
  await pactl(server, 'set-default-sink', 'test_speaker');
  await pactl(server, 'set-default-source', tone.name);
});

test('which system a process uses: a scenario, a forced choice, or the server only when it answers', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-no-server-'));
  // A socket that takes connections and never answers, as a hung server.
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(path.join(dir, 'silent'), resolve));
  const nowhere = `unix:${path.join(dir, 'nothing')}`;
  const virtualPair = { backend: 'orvane-virtual-coreaudio 1.0', inputs: ['Virtual Microphone'], outputs: ['Virtual Speaker'], opens: [null, null] };
  const scenario = { devices: [{ uid: 'desk', name: 'Desk Mic', input: { channels: 1, format: 'float32' } }] };
  const cases = [
    ['no server at PULSE_SERVER', { PULSE_SERVER: nowhere }, virtualPair],
    ['a server that never answers', { PULSE_SERVER: `unix:${path.join(dir, 'silent')}` }, virtualPair],
    ['no libpulse to load', { ORVANE_LIBPULSE_PATH: path.join(dir, 'libpulse.so.0') }, virtualPair],
    ['a scenario beside a running server', { ORVANE_VIRTUAL_AUDIO: JSON.stringify(scenario) },
      { ...virtualPair, inputs: ['Desk Mic'], outputs: [], opens: [null, { code: 'GenericFailure', message: 'No speaker found. Check system audio settings.' }] }],
    ['the virtual system forced beside a running server', { ORVANE_AUDIO_SYSTEM: 'virtual' }, virtualPair],
    ['the server forced with none to reach', { ORVANE_AUDIO_SYSTEM: 'pulse', PULSE_SERVER: nowhere }, {
      backend: 'pulse',
      inputs: [],
      outputs: [],
      opens: [
        { code: 'GenericFailure', message: 'No microphone found. Check system audio input settings.' },
        { code: 'GenericFailure', message: 'No speaker found. Check system audio settings.' },
      ],
    }],
  ];
  const choiceChild = `
    const errorOf = (open) => {
      try {
        open();
        return null;
      } catch (error) {
        return { code: error.code, message: error.message };
      }
    };
    finish({
      backend: OrvaneBridge.version().audioBackend,
      inputs: OrvaneBridge.devices().map((d) => d.name),
      outputs: OrvaneOutputBridge.devices().map((d) => d.name),
      opens: [errorOf(() => new OrvaneBridge()), errorOf(() => new OrvaneOutputBridge())],
    });`;
  try {
    const runs = await limited(cases.length, (i) => startChild(choiceChild, server.clientEnv(cases[i][1])).result);
    for (const [i, [what, , expected]] of cases.entries()) {
      const { code, stderr, findings } = runs[i];
      assert.deepEqual({ code, stderr }, { code: 0, stderr: '' }, what);
      const { backend, ...rest } = findings;
      if (expected.backend === 'pulse') assert.match(backend, /^\S*pulse\S* \d+\.\d+$/, what);
      else assert.equal(backend, expected.backend, what);
      const { backend: _, ...wanted } = expected;
      assert.deepEqual(rest, wanted, what);
    }
  } finally {
    silent.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
