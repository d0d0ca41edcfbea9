'use strict';
// Playback on a private PulseAudio server, heard on the sinks' monitors: the
// tone at its frequency and level, whole, at real time; drains that wait for
// the server; many speakers at once on one connection, and many one after
// another that leave nothing behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPulseAudio } = require('./support/sound_servers.js');
const { listing, record } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { heardSince, assertToneHeard } = require('./support/heard_playback.js');
const { secondsOfTone } = require('./support/signals.js');
const { sanitized } = require('./support/children.js');

let server;
const monitors = {};
test.before(async () => {
  server = await startPulseAudio();
  monitors.test_speaker = record(server, 'test_speaker.monitor', { rate: 48000, channels: 2 });
  monitors.test_feed = record(server, 'test_feed.monitor', { rate: 16000, channels: 1 });
  monitors.test_surround = record(server, 'test_surround.monitor', { rate: 44100, channels: 6 });
  await Promise.all(Object.values(monitors).map((monitor) => monitor.started()));
});
test.after(async () => {
  await Promise.all(Object.values(monitors).map((monitor) => monitor.stop()));
  await server?.stop();
});

test('a tone played in any format is heard on the sink\'s monitor whole, at its frequency and level, and drains at real time', async (t) => {
  const cases = [
    ['float32 stereo 48 kHz on the default sink', { format: 'float32', sampleRate: 48000, channels: 2 }, 'test_speaker', 1000],
    ['int16 mono 22.05 kHz on a 16 kHz sink, by its id', { format: 'int16', sampleRate: 22050, channels: 1, device: { id: 'pulse:test_feed' } }, 'test_feed', 440],
  ];
  await Promise.all(cases.map(([what, options, sink, frequency]) => assertToneHeard(t, server, monitors[sink], options, frequency, what)));
});

// PulseAudio mixes at most 32 streams into one sink, so the 80 are spread
// over the three sinks, each speaker with a tone of its own on its sink.
test('80 speakers open at once all play, each its own tone, on one connection', async (t) => {
  const count = 80;
  const sinks = ['test_speaker', 'test_feed', 'test_surround'];
  const placed = Array.from({ length: count }, (_, i) => ({ sink: sinks[i % sinks.length], frequency: 300 + 60 * Math.floor(i / sinks.length) }));
  const from = Object.fromEntries(sinks.map((sink) => [sink, monitors[sink].frames]));
  const child = startChild(`
    (async () => {
      const speakers = ${JSON.stringify(placed)}.map(({ sink, frequency }) => {
        const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 1, device: { id: 'pulse:' + sink } });
        output.write(bytesOf(signals.sine({ frequency, rate: 48000, seconds: 2, amplitude: 0.01 })));
        return output;
      });
      const began = performance.now();
      await Promise.all(speakers.map((output) => output.drainAsync()));
      tell('drained', { after: (performance.now() - began) / 1000, playing: speakers.map((output) => output.isPlaying) });
      await heard('heard');
      for (const output of speakers) output.stop();
      finish({});
    })();`, server.clientEnv());
  t.after(() => child.kill());
  const drained = await child.step('drained');
  const clients = (await listing(server, 'clients')).filter((client) => client.properties['application.process.id'] === String(child.child.pid));
  const heard = Object.fromEntries(await Promise.all(sinks.map(async (sink) => [sink, await heardSince(monitors[sink], from[sink])])));
  child.send('heard');
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  assert.deepEqual(drained.playing, Array(count).fill(true));
  assert.ok(drained.after > 1, `drained after ${drained.after} s`);
  assert.equal(clients.length, 1, JSON.stringify(clients));
  // Each tone sounds for most of its two seconds; under a sanitizer the 80
  // streams' buffers on the one loop thread may run dry now and then, which
  // leaves gaps in a tone (see assertToneHeard), but every tone is heard.
  for (const [i, { sink, frequency }] of placed.entries()) {
    const seconds = secondsOfTone(heard[sink], monitors[sink].rate, frequency, 0.01);
    assert.ok(seconds >= (sanitized ? 0.5 : 1.5), `speaker ${i}, ${frequency} Hz on ${sink}: heard for ${seconds} s`);
  }
});

test('200 speakers opened and stopped one after another leave the client list, threads and descriptors as they were', async (t) => {
  const child = startChild(`
    (async () => {
      const chunk = bytesOf(signals.sine({ frequency: 500, rate: 48000, channels: 2, seconds: 0.05 }));
      const counts = () => ({
        threads: require('node:fs').readdirSync('/proc/self/task').length,
        descriptors: require('node:fs').readdirSync('/proc/self/fd').length,
      });
      // One speaker first, for what the first use of the server sets up.
      const first = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      first.write(chunk);
      first.drain();
      first.stop();
      const before = counts();
      tell('before');
      await heard('listed');
      for (let i = 0; i < 200; i++) {
        const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
        output.write(chunk);
        if (i % 10 === 0) output.drain();
        output.stop();
      }
      tell('after');
      await heard('listed');
      finish({ before, after: counts() });
    })();`, server.clientEnv());
  t.after(() => child.kill());
  const clients = async () => (await listing(server, 'clients')).filter((client) => client.properties['application.name'] !== 'pactl');
  await child.step('before');
  const clientsBefore = await clients();
  child.send('listed');
  await child.step('after');
  const clientsAfter = await clients();
  child.send('listed');
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  const ours = clientsBefore.filter((client) => client.properties['application.process.id'] === String(child.child.pid));
  assert.equal(ours.length, 1, JSON.stringify(clientsBefore));
  assert.deepEqual(clientsAfter, clientsBefore);
  assert.deepEqual(run.findings.after, run.findings.before);
});
