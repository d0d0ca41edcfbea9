'use strict';
// Capture from the sine source of a private PulseAudio server, in the
// source's format and in one the server converts to: exact chunks, the tone's
// frequency and level, at real time on average.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPulseAudio, tone } = require('./support/sound_servers.js');
const { startChild } = require('./support/server_child.js');
const { assertRealTimePace } = require('./support/signals.js');

let server;
test.before(async () => {
  server = await startPulseAudio();
});
test.after(() => server?.stop());

// The source sends blocks of 2 s, the first of them up to a block ahead:
// pace is only real time on average, over several blocks.
const sourceBlock = 2;
const seconds = 6;

// Captures `seconds` of chunks, noting when each arrives; measures the tone
// on every channel.
const captureChild = (options, open) => `
  (async () => {
    const options = ${JSON.stringify(options)};
    const bridge = ${open === 'openAsync' ? 'await OrvaneBridge.openAsync(options)' : 'new OrvaneBridge(options)'};
    const count = Math.ceil(${seconds} * options.sampleRate / options.framesPerBuffer);
    const chunks = [];
    const arrivals = [];
    await new Promise((resolve) => bridge.start((error, chunk) => {
      assert.equal(error, null);
      if (chunks.length === count) return;
      arrivals.push(performance.now());
      chunks.push(Buffer.from(chunk));
      if (chunks.length === count) resolve();
    }));
    bridge.stop();
    const joined = Buffer.concat(chunks);
    const samples = options.format === 'float32'
      ? floatsOf(joined)
      : Float32Array.from(new Int16Array(joined.buffer, joined.byteOffset, joined.length / 2), (v) => v / 32768);
    const channels = Array.from({ length: options.channels }, (_, c) => {
      const one = signals.channelOf(samples, options.channels, c);
      return { frequency: signals.toneFrequency(one, options.sampleRate), level: signals.rms(one) };
    });
    finish({ sizes: [...new Set(chunks.map((c) => c.length))], arrivals, channels });
  })();`;

test('capture from the sine source: exact chunks, the tone\'s frequency and level, real time on average', async (t) => {
  const cases = [
    // The source's own rate and channels, by a fragment of its name.
    ['int16 mono 16 kHz', { format: 'int16', sampleRate: 16000, channels: 1, framesPerBuffer: 1600, device: 'sine source' }, 'constructor', 2],
    // Resampled and spread over two channels, by its id.
    ['float32 stereo 48 kHz', { format: 'float32', sampleRate: 48000, channels: 2, framesPerBuffer: 512, device: { id: `pulse:${tone.name}` } }, 'openAsync', 4],
  ];
  const children = cases.map(([, options, open]) => startChild(captureChild(options, open), server.clientEnv()));
  t.after(() => children.forEach((child) => child.kill()));
  const runs = await Promise.all(children.map((child) => child.result));
  for (const [i, [what, options, , width]] of cases.entries()) {
    const { code, stderr, findings } = runs[i];
    assert.deepEqual({ code, stderr }, { code: 0, stderr: '' }, what);
    assert.deepEqual(findings.sizes, [options.framesPerBuffer * options.channels * width], what);
    for (const [c, { frequency, level }] of findings.channels.entries()) {
      assert.ok(Math.abs(frequency / tone.frequency - 1) < 0.02, `${what}, channel ${c}: ${frequency} Hz`);
      assert.ok(Math.abs(level / (tone.amplitude / Math.SQRT2) - 1) < 0.03, `${what}, channel ${c}: level ${level}`);
    }
    assertRealTimePace(findings.arrivals, options.framesPerBuffer / options.sampleRate, sourceBlock + 0.25);
  }
});
