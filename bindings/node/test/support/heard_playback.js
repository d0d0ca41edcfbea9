'use strict';
// Playback checked by ear: what a speaker plays into a sink of a test
// server, as the sink's monitor hears it.
const assert = require('node:assert/strict');
const { startChild } = require('./server_child.js');
const { sanitized } = require('./children.js');
const { channelOf, toneFrequency, rms, soundingSpan, quietestWindow } = require('./signals.js');

// The first channel of what `monitor` heard since frame `from`, from the
// first sound to the last, once `quiet` seconds of silence have followed it.
async function heardSince(monitor, from, quiet = 0.25) {
  const heard = () => channelOf(monitor.samples(from), monitor.channels);
  await monitor.until(
    () => {
      const span = soundingSpan(heard());
      return span !== null && monitor.frames - from - span.end > quiet * monitor.rate;
    },
    20000,
    'the sound and the silence after it',
  );
  const samples = heard();
  const { start, end } = soundingSpan(samples);
  return samples.subarray(start, end);
}

// Plays one second of a tone, 100 ms a write, drains, and keeps the stream
// until the parent has heard it all.
const toneChild = (options, frequency) => `
  (async () => {
    const options = ${JSON.stringify(options)};
    const output = new OrvaneOutputBridge(options);
    const tone = signals.sine({ frequency: ${frequency}, rate: options.sampleRate, channels: options.channels, seconds: 1 });
    const samples = options.format === 'int16' ? Int16Array.from(tone, (v) => Math.round(v * 32767)) : tone;
    const step = samples.length / 10;
    const began = performance.now();
    for (let at = 0; at < samples.length; at += step) output.write(bytesOf(samples.subarray(at, at + step)));
    output.drain();
    tell('drained', { after: (performance.now() - began) / 1000, playing: output.isPlaying });
    await heard('heard');
    output.stop();
    finish({});
  })();`;

// A speaker with `options` on `server` plays a second of a tone at
// `frequency` (amplitude 0.5): the drain returns once the second has gone to
// the server, and `monitor` hears the whole second at that frequency and
// level, with no dropout.
async function assertToneHeard(t, server, monitor, options, frequency, what) {
  const from = monitor.frames;
  const child = startChild(toneChild(options, frequency), server.clientEnv());
  t.after(() => child.kill());
  const drained = await child.step('drained');
  const tone = await heardSince(monitor, from);
  child.send('heard');
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' }, what);

  // The server's target latency is a few buffers of 10 ms.
  assert.equal(drained.playing, true, what);
  assert.ok(drained.after > 0.9 && drained.after < 2, `${what}: drained after ${drained.after} s`);
  // The server may drop the first few ms of a stream.
  const seconds = tone.length / monitor.rate;
  assert.ok(seconds > 0.95, `${what}: heard ${seconds} s`);
  const heardFrequency = toneFrequency(tone, monitor.rate);
  assert.ok(Math.abs(heardFrequency / frequency - 1) < 0.01, `${what}: ${heardFrequency} Hz`);
  // Under a sanitizer, on a machine that runs every test file at once, the
  // loop thread can miss the few 10 ms buffers the server holds: the tone
  // then pauses, as any low-latency stream starved of the CPU does, which
  // its length, level and dropouts show but its frequency does not.
  if (sanitized) return;
  assert.ok(seconds < 1.005, `${what}: heard ${seconds} s`);
  assert.ok(Math.abs(rms(tone) / (0.5 / Math.SQRT2) - 1) < 0.03, `${what}: level ${rms(tone)}`);
  assert.ok(quietestWindow(tone, monitor.rate / 50) > 0.3, `${what}: a dropout in the tone`);
}

module.exports = { heardSince, assertToneHeard };
