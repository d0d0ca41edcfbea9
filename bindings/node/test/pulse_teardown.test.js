'use strict';
// How streams on a sound server end when what they stand on goes: the server
// killed under a capture and a speaker, and a worker thread terminated while
// its own run.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startPulseAudio } = require('./support/sound_servers.js');
const { record } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { soundingSpan, channelOf } = require('./support/signals.js');

const modulePath = path.resolve(__dirname, '../../../index.js');

test('a killed server: stop() returns at once; once a server is back a new speaker plays, and the process ends by itself', async (t) => {
  const first = await startPulseAudio();
  t.after(() => first.stop());
  const child = startChild(`
    (async () => {
      const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 320 });
      let chunks = 0;
      const captured = new Promise((resolve) => bridge.start(() => ++chunks === 1 && resolve()));
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      const chunk = bytesOf(signals.sine({ frequency: 440, rate: 48000, channels: 2, seconds: 0.1 }));
      const writing = keepWriting(output, chunk);
      await captured;
      tell('running');
      await heard('killed');
      assert.deepEqual(await writing, closed);
      assert.throws(() => output.write(chunk), closed);
      const timed = (call) => {
        const began = performance.now();
        call();
        return performance.now() - began;
      };
      const stops = { capture: timed(() => bridge.stop()), speaker: timed(() => output.stop()) };
      tell('stopped', { stops, devices: [OrvaneBridge.devices().length, OrvaneOutputBridge.devices().length] });

      const { address } = await heard('back');
      process.env.PULSE_SERVER = address;
      const outputs = OrvaneOutputBridge.devices().map((d) => d.id);
      const again = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      again.write(bytesOf(signals.sine({ frequency: 660, rate: 48000, channels: 2, seconds: 0.5 })));
      again.drain();
      tell('drained', { outputs, playing: again.isPlaying });
      await heard('heard');
      again.stop();
      finish({});
    })();`, first.clientEnv(), { leakCheck: false });
  t.after(() => child.kill());
  await child.step('running');
  await first.kill('SIGKILL');
  child.send('killed');
  const { stops, devices } = await child.step('stopped');
  // At once: not after a timeout of the connection to the dead server.
  assert.ok(stops.capture < 1000 && stops.speaker < 1000, JSON.stringify(stops));
  assert.deepEqual(devices, [0, 0]);

  const second = await startPulseAudio();
  t.after(() => second.stop());
  const monitor = record(second, 'test_speaker.monitor', { rate: 48000, channels: 2 });
  t.after(() => monitor.stop());
  await monitor.started();
  const from = monitor.frames;
  child.send('back', { address: second.address });
  const drained = await child.step('drained');
  assert.deepEqual(drained, { step: 'drained', outputs: ['pulse:test_speaker', 'pulse:test_feed', 'pulse:test_surround'], playing: true });
  await monitor.until(() => soundingSpan(channelOf(monitor.samples(from), 2)) !== null, 20000, 'the new speaker');
  child.send('heard');
  const run = await child.result;
  assert.deepEqual({ code: run.code, signal: run.signal, stderr: run.stderr }, { code: 0, signal: null, stderr: '' });
});

test('a worker terminated while its speaker and capture run on the server: no crash, no hang', async (t) => {
  const server = await startPulseAudio();
  t.after(() => server.stop());
  const child = startChild(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const { OrvaneBridge, OrvaneOutputBridge } = require(${JSON.stringify(modulePath)});
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      const chunk = Buffer.from(new Float32Array(9600).fill(0.25).buffer);
      const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 320 });
      let chunks = 0;
      bridge.start(() => ++chunks === 2 && parentPort.postMessage('running'));
      (async () => {
        for (;;) await output.writeAsync(chunk);
      })();
    \`, { eval: true });
    worker.once('message', async () => {
      await worker.terminate();
      // The process's connection outlives the worker's streams.
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      output.write(bytesOf(new Float32Array(4800).fill(0.25)));
      output.drain();
      const playing = output.isPlaying;
      output.stop();
      finish({ playing });
    });`, server.clientEnv(), { leakCheck: false });
  t.after(() => child.kill());
  const run = await child.result;
  assert.deepEqual({ code: run.code, signal: run.signal, stderr: run.stderr, findings: run.findings }, { code: 0, signal: null, stderr: '', findings: { playing: true } });
});
