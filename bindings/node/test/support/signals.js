'use strict';
// What the sound-server tests measure in audio: tones to play, and the
// frequency, level and timing of what was captured or heard.
const assert = require('node:assert/strict');

// Interleaved float samples of a sine, the same on every channel, from phase 0.
function sine({ frequency, rate, seconds, channels = 1, amplitude = 0.5 }) {
  const frames = Math.round(seconds * rate);
  const samples = new Float32Array(frames * channels);
  for (let i = 0; i < frames; i++) {
    const value = amplitude * Math.sin((2 * Math.PI * frequency * i) / rate);
    for (let c = 0; c < channels; c++) samples[i * channels + c] = value;
  }
  return samples;
}

// One channel of interleaved samples.
function channelOf(samples, channels, channel = 0) {
  return Float64Array.from({ length: Math.floor(samples.length / channels) }, (_, i) => samples[i * channels + channel]);
}

function rms(samples) {
  let sum = 0;
  for (const value of samples) sum += value * value;
  return Math.sqrt(sum / samples.length);
}

// The frequency of a tone from its rising zero crossings, each placed
// between its two samples: the mean of the periods between them, leaving
// out those a gap or a phase jump stretched or cut, so that a pause in the
// tone does not read as a lower frequency.
function toneFrequency(samples, rate) {
  const crossings = [];
  for (let i = 1; i < samples.length; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
  }
  assert.ok(crossings.length >= 10, `only ${crossings.length} rising zero crossings`);
  const periods = crossings.slice(1).map((at, i) => at - crossings[i]);
  const median = [...periods].sort((a, b) => a - b)[periods.length >> 1];
  const whole = periods.filter((period) => period > 0.5 * median && period < 1.5 * median);
  return (whole.length * rate) / whole.reduce((sum, period) => sum + period, 0);
}

// The amplitude of the component at `frequency` (Goertzel).
function amplitudeAt(samples, rate, frequency) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let previous = 0;
  let before = 0;
  for (const value of samples) {
    const current = value + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  const power = previous * previous + before * before - coefficient * previous * before;
  return (2 * Math.sqrt(Math.max(power, 0))) / samples.length;
}

// For how long a tone of `amplitude` at `frequency` sounds, in windows of
// 100 ms that hold it at half that amplitude or more: a measure that gaps
// and phase jumps do not spoil.
function secondsOfTone(samples, rate, frequency, amplitude) {
  const window = Math.round(rate / 10);
  let windows = 0;
  for (let at = 0; at + window <= samples.length; at += window) {
    if (amplitudeAt(samples.subarray(at, at + window), rate, frequency) >= amplitude / 2) windows++;
  }
  return windows / 10;
}

// Where the sound is: the first and one past the last sample louder than
// `threshold`, or null in silence.
function soundingSpan(samples, threshold = 0.02) {
  let start = -1;
  let end = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) > threshold) {
      if (start < 0) start = i;
      end = i + 1;
    }
  }
  return start < 0 ? null : { start, end };
}

// The level of the quietest `window` samples in a row, in steps of a window:
// a dropout inside a tone shows as a quiet window.
function quietestWindow(samples, window) {
  let quietest = Infinity;
  for (let at = 0; at + window <= samples.length; at += window) {
    quietest = Math.min(quietest, rms(samples.subarray(at, at + window)));
  }
  return quietest;
}

// Chunks of `secondsPerChunk` arrived at `arrivals` (ms, one per chunk): each
// must come within `slack` seconds of when real time, counted from the
// first, has its audio ready. A source that delivers in blocks needs the
// block's length as slack, and a span several times that to say anything.
function assertRealTimePace(arrivals, secondsPerChunk, slack) {
  const span = arrivals.length * secondsPerChunk;
  assert.ok(span >= 2.5 * slack, `a span of ${span} s says nothing about pace with a slack of ${slack} s`);
  for (const [k, at] of arrivals.entries()) {
    const elapsed = (at - arrivals[0]) / 1000;
    const audio = k * secondsPerChunk;
    assert.ok(Math.abs(elapsed - audio) <= slack, `chunk ${k} (${audio.toFixed(3)} s of audio) came after ${elapsed.toFixed(3)} s`);
  }
}

module.exports = { sine, channelOf, rms, toneFrequency, amplitudeAt, secondsOfTone, soundingSpan, quietestWindow, assertRealTimePace };
