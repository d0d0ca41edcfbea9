'use strict';
// Playback order across every mix of write, writeAsync, drain and drainAsync,
// read back from a recording speaker; drains that leave no gap in the audio;
// and the threads a speaker gives back once stopped or dropped.
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { scenarioCopy, readFloatWav, wordsOf, assertPlayedInOrder, runChild } = require('./support/playback.js');

const scenario = scenarioCopy('playback.json');
process.env.ORVANE_VIRTUAL_AUDIO = scenario;
const { OrvaneOutputBridge } = require('../../../index.js');

const record = path.join(path.dirname(scenario), 'speakers.wav');
const bufferOfWords = (words) => Buffer.from(words.buffer, words.byteOffset, words.byteLength);
const ramp = (count, first) => Float32Array.from({ length: count }, (_, i) => first + i);

// Each case is a run of calls: `a` writeAsync, `w` write(), `d` drainAsync(),
// `D` drain(). Every write is a chunk of its own (50 ms at 48 kHz stereo);
// the run ends with drain() and stop() at once, so everything written before
// must be in device buffers by then.
const mixes = [
  { name: '60 writeAsync, then write()', calls: 'a'.repeat(60) + 'w' },
  { name: '40 writeAsync, then drain()', calls: 'a'.repeat(40) },
  { name: 'writeAsync and drainAsync alternated, then write()', calls: 'ad'.repeat(20) + 'w' },
  { name: 'write, writeAsync, drainAsync, write, drain in turn', calls: 'wadwD'.repeat(8) },
  { name: 'drainAsync first, then writeAsync behind it and write()', calls: 'd' + 'a'.repeat(36) + 'wdw' },
];

test('every mix of blocking and asynchronous calls plays in call order', async () => {
  for (const { name, calls } of mixes) {
    const output = new OrvaneOutputBridge({ sampleRate: 48000, channels: 2, format: 'float32' });
    const chunks = [];
    const resolved = [];
    const pending = [];
    for (const call of calls) {
      if (call === 'a' || call === 'w') {
        const k = chunks.length;
        const chunk = wordsOf(ramp(4800, 1 + 10000 * k));
        chunks.push(chunk);
        if (call === 'w') {
          output.write(bufferOfWords(chunk));
        } else {
          pending.push(output.writeAsync(bufferOfWords(chunk)).then(() => resolved.push(k)));
        }
      } else if (call === 'd') {
        pending.push(output.drainAsync());
      } else {
        output.drain();
      }
    }
    output.drain();
    output.stop();
    await Promise.all(pending);
    assertPlayedInOrder(readFloatWav(record).words, chunks);
    assert.deepEqual(resolved, [...resolved].sort((x, y) => x - y), `${name}: writes resolved out of order`);
  }
});

// A drainAsync between writes waits for its count beside the writes behind
// it, so the queue never runs dry inside the sound. A first chunk of 100 ms
// leaves the waiter that long to queue the rest.
test('a drainAsync between writes leaves no silence inside the played span', async () => {
  const mono = scenarioCopy('playback.json');
  const devicesJson = JSON.parse(fs.readFileSync(mono, 'utf8'));
  devicesJson.speed = 1;
  devicesJson.devices[0].output.channels = 1;
  devicesJson.devices[0].record = 'mono.wav';
  fs.writeFileSync(mono, JSON.stringify(devicesJson));
  const child = await runChild(
    `(async () => {
      const output = new OrvaneOutputBridge({ sampleRate: 48000, channels: 1, format: 'float32' });
      const pending = [];
      for (let i = 0; i < 10; i++) {
        pending.push(output.writeAsync(Buffer.from(new Float32Array(4800).fill(0.5).buffer)));
        pending.push(output.drainAsync());
      }
      await Promise.all(pending);
      output.stop();
      console.log('done');
    })();`,
    mono,
  );
  assert.equal(child.code, 0, child.stderr);
  assert.equal(child.stdout, 'done\n');
  const { words } = readFloatWav(path.join(path.dirname(mono), 'mono.wav'));
  const first = words.findIndex((word) => word !== 0);
  const last = words.findLastIndex((word) => word !== 0);
  const span = words.subarray(first, last + 1);
  assert.equal(span.filter((word) => word === 0).length, 0, 'silent samples inside the played span');
  assert.equal(span.length, 10 * 4800);
});

// Threads of the child, as the kernel counts them.
const threadsOf = `const threads = () => Number(/Threads:\\s+(\\d+)/.exec(require('node:fs').readFileSync('/proc/self/status', 'utf8'))[1]);`;

test('a stopped speaker holds no thread, and dropped speakers are collected before their threads pile up', async () => {
  const fast = scenarioCopy('playback.json');
  const devicesJson = JSON.parse(fs.readFileSync(fast, 'utf8'));
  devicesJson.speed = 200;
  delete devicesJson.devices[0].record;
  fs.writeFileSync(fast, JSON.stringify(devicesJson));
  const child = await runChild(
    `${threadsOf}
    (async () => {
      const sound = () => floats(960, 1);
      // The first stream starts the virtual system's own threads.
      const first = new OrvaneOutputBridge({ format: 'float32' });
      await first.writeAsync(sound());
      await first.drainAsync();
      first.stop();
      const start = threads();
      const kept = [];
      for (let i = 0; i < 100; i++) {
        const output = new OrvaneOutputBridge({ format: 'float32' });
        await output.writeAsync(sound());
        await output.drainAsync();
        output.stop();
        kept.push(output); // not collected: only stop() may give the threads back
      }
      const afterStops = threads();
      let peak = 0;
      for (let i = 0; i < 300; i++) {
        new OrvaneOutputBridge({ format: 'float32' }).write(sound());
        peak = Math.max(peak, threads());
        await new Promise(setImmediate);
      }
      console.log(JSON.stringify({ start, afterStops, peak, kept: kept.length }));
    })();`,
    fast,
  );
  assert.equal(child.code, 0, child.stderr);
  const { start, afterStops, peak } = JSON.parse(child.stdout);
  assert.ok(afterStops <= start + 4, `${afterStops} threads after 100 stopped speakers, ${start} before`);
  // Three threads a stream: left to pile up, 300 dropped speakers hold 900.
  assert.ok(peak <= start + 300, `a peak of ${peak} threads over 300 dropped speakers, ${start} before`);
});
