'use strict';
// The same module on PipeWire's pulse server, private to this file: its
// devices, a capture of a sink's monitor, and playback heard on it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPipeWire } = require('./support/sound_servers.js');
const { listing, play, record } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { assertToneHeard } = require('./support/heard_playback.js');
const { sine } = require('./support/signals.js');

let server;
test.before(async () => {
  server = await startPipeWire();
});
test.after(() => server?.stop());

// What the server itself lists, as the module should give it.
async function serverDevices() {
  const info = await listing(server, 'info');
  const entries = async (what, channelsKey, defaultName) =>
    (await listing(server, what)).map((device, index) => {
      const [, channels, rate] = /^\S+ (\d+)ch (\d+)Hz$/.exec(device.sample_specification);
      return {
        index,
        name: device.description,
        id: `pulse:${device.name}`,
        [channelsKey]: Number(channels),
        defaultSampleRate: Number(rate),
        isDefault: device.name === defaultName,
      };
    });
  return {
    inputs: await entries('sources', 'maxInputChannels', info.default_source_name),
    outputs: await entries('sinks', 'maxOutputChannels', info.default_sink_name),
  };
}

test('devices(): the sinks and their monitors, by PULSE_SERVER and by the default socket', async () => {
  const expected = await serverDevices();
  assert.deepEqual(expected.outputs.map((d) => d.id), ['pulse:test_speaker', 'pulse:test_feed']);
  assert.deepEqual(expected.inputs.map((d) => d.id).sort(), ['pulse:test_feed.monitor', 'pulse:test_speaker.monitor']);
  const { PULSE_SERVER, ...byDefaultSocket } = server.clientEnv({ XDG_RUNTIME_DIR: server.env.XDG_RUNTIME_DIR });
  const listingChild = `finish({
    backend: OrvaneBridge.version().audioBackend,
    inputs: OrvaneBridge.devices(),
    outputs: OrvaneOutputBridge.devices(),
  });`;
  for (const [what, env] of [['PULSE_SERVER', server.clientEnv()], ['the default socket', byDefaultSocket]]) {
    const run = await startChild(listingChild, env).result;
    assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' }, what);
    const { backend, ...devices } = run.findings;
    assert.match(backend, /^\S*pulse\S* \d+\.\d+$/, what);
    assert.deepEqual(devices, expected, what);
  }
});

test('a tone played into a sink is captured from its monitor in exact chunks, at its frequency and level', async (t) => {
  const frames = 1600;
  const child = startChild(`
    (async () => {
      const bridge = new OrvaneBridge({ device: 'Monitor of Test Feed', format: 'float32', sampleRate: 16000, framesPerBuffer: ${frames} });
      const chunks = [];
      let played = false;
      let after = 0;
      heard('played').then(() => (played = true));
      await new Promise((resolve) => bridge.start((error, chunk) => {
        chunks.push(Buffer.from(chunk));
        if (chunks.length === 1) tell('capturing');
        if (played && ++after === 4) resolve();
      }));
      bridge.stop();
      const samples = floatsOf(Buffer.concat(chunks));
      const { start, end } = signals.soundingSpan(samples);
      const tone = samples.subarray(start, end);
      finish({
        sizes: [...new Set(chunks.map((c) => c.length))],
        seconds: tone.length / 16000,
        frequency: signals.toneFrequency(tone, 16000),
        level: signals.rms(tone),
      });
    })();`, server.clientEnv());
  t.after(() => child.kill());
  await child.step('capturing');
  await play(server, 'test_feed', sine({ frequency: 440, rate: 16000, seconds: 1 }), { rate: 16000, channels: 1 });
  child.send('played');
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  const { sizes, seconds, frequency, level } = run.findings;
  assert.deepEqual(sizes, [4 * frames]);
  assert.ok(seconds > 0.95 && seconds < 1.005, `heard ${seconds} s`);
  assert.ok(Math.abs(frequency / 440 - 1) < 0.02, `${frequency} Hz`);
  assert.ok(Math.abs(level / (0.5 / Math.SQRT2) - 1) < 0.03, `level ${level}`);
});

test('playback is heard on the sink\'s monitor whole, at its frequency and level', async (t) => {
  const monitor = record(server, 'test_speaker.monitor', { rate: 48000, channels: 2 });
  t.after(() => monitor.stop());
  await monitor.started();
  await assertToneHeard(t, server, monitor, { format: 'float32', sampleRate: 48000, channels: 2, device: 'Test Speaker' }, 1000, 'on PipeWire');
});
