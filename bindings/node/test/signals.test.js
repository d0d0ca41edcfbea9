'use strict';
// The measures that the sound-server tests judge audio by: they must tell a
// fault from a pass, or those tests pass whatever the module does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sine, toneFrequency, rms, secondsOfTone, quietestWindow, assertRealTimePace } = require('./support/signals.js');

test('tone measures: frequency, level, how long each of a mix sounds, a dropout', () => {
  const rate = 48000;
  const a = sine({ frequency: 440, rate, seconds: 1 });
  assert.ok(Math.abs(toneFrequency(a, rate) - 440) < 0.1);
  assert.ok(Math.abs(rms(a) - 0.5 / Math.SQRT2) < 1e-4);

  // 360 Hz for the whole second, 420 Hz for its first half only, 480 Hz never.
  const mix = sine({ frequency: 360, rate, seconds: 1, amplitude: 0.01 });
  sine({ frequency: 420, rate, seconds: 0.5, amplitude: 0.01 }).forEach((v, i) => (mix[i] += v));
  assert.deepEqual([360, 420, 480].map((f) => secondsOfTone(mix, rate, f, 0.01)), [1, 0.5, 0]);

  const gap = Float32Array.from(a);
  gap.fill(0, 24000, 24480);
  assert.ok(quietestWindow(a, rate / 50) > 0.3);
  assert.ok(quietestWindow(gap, rate / 50) < 0.3);

  // A pause inside a tone, as a stream starved of the CPU plays it, leaves
  // its frequency as it was; a tone a twentieth too low still reads low.
  const paused = new Float32Array(a.length + 4800);
  paused.set(a.subarray(0, 24000));
  paused.set(a.subarray(24000), 24000 + 4800);
  assert.ok(Math.abs(toneFrequency(paused, rate) - 440) < 0.1);
  assert.ok(Math.abs(toneFrequency(sine({ frequency: 418, rate, seconds: 1 }), rate) - 418) < 0.1);
});

test('real-time pace: blocks of 2 s pass with their slack, twice or half real time fails', () => {
  const chunk = 0.1;
  const arrivals = (count, at) => Array.from({ length: count }, (_, k) => 1000 * at(k * chunk));
  const blocks = arrivals(60, (audio) => 2 * Math.floor(audio / 2));
  assert.doesNotThrow(() => assertRealTimePace(blocks, chunk, 2.25));
  assert.throws(() => assertRealTimePace(arrivals(60, (audio) => audio / 2), chunk, 2.25), /came after/);
  assert.throws(() => assertRealTimePace(arrivals(60, (audio) => audio * 2), chunk, 2.25), /came after/);
  assert.throws(() => assertRealTimePace(arrivals(20, (audio) => audio), chunk, 2.25), /says nothing/);
});
