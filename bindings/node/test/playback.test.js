'use strict';
// OrvaneOutputBridge playback: what is written comes out of the device in
// order, drains, the stream's states, the asynchronous twins, and the ends
// of a stream (stop(), collection, a lost device, a render failure). The
// device records what it plays; anything that loses a device or prints on
// standard error runs in a child process.
const { scenarioCopy, readFloatWav, wordsOf, assertPlayedInOrder, runChild, afterLoss } = require('./support/playback.js');

const scenario = scenarioCopy('playback.json');
process.env.ORVANE_VIRTUAL_AUDIO = scenario;

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneOutputBridge } = require('../../../index.js');

const record = path.join(path.dirname(scenario), 'speakers.wav');
const stereo = { sampleRate: 48000, channels: 2 };
const closed = { code: 'GenericFailure', message: 'Speaker stream is closed' };

const bufferOfWords = (words) => Buffer.from(Uint32Array.from(words).buffer);
// Samples that tell where they came from: first, first + 1, ... (never 0).
const ramp = (count, first) => Float32Array.from({ length: count }, (_, i) => first + i);
const floatBuffer = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);

// Plays `write(output)`, drains, stops, and gives the recorded words.
function played(options, write) {
  const output = new OrvaneOutputBridge({ ...stereo, ...options });
  write(output);
  output.drain();
  output.stop();
  return readFloatWav(record);
}

test('float32 samples are played bit for bit, in order, trailing bytes ignored', () => {
  const special = [
    0x7fc00001, // quiet NaN with a payload
    0xffa12345, // negative signalling NaN
    0x7f800000, // +Infinity
    0xff800000, // -Infinity
    0x80000000, // -0
    0x00000001, // the smallest subnormal
    0x40200000, // 2.5
    0x7f7fffff, // the largest float
    0xbf800000, // -1
  ];
  const chunks = [special, [0x3f800000], ...[7, 256, 511, 513, 1000, 4801].map((n, k) => wordsOf(ramp(n, 1 + 10000 * k)))];
  const wav = played({ format: 'float32' }, (output) => {
    for (const [k, chunk] of chunks.entries()) {
      // 1 to 3 bytes beyond the last whole sample form none.
      const extra = Buffer.alloc(k % 4, 0x7f);
      output.write(Buffer.concat([bufferOfWords(chunk), extra]));
    }
  });
  assert.equal(wav.channels, 2);
  assert.equal(wav.sampleRate, 48000);
  assertPlayedInOrder(wav.words, chunks.map((c) => Uint32Array.from(c)));
});

test('int16 samples are played as exactly v / 32768, a trailing odd byte ignored', () => {
  const values = Int16Array.from({ length: 65535 }, (_, i) => (i < 32768 ? -32768 + i : i - 32767));
  assert.equal(values.includes(0), false); // 0 plays as +0.0, the same as silence
  const pieces = [values.subarray(0, 5), values.subarray(5, 40000), values.subarray(40000)];
  const wav = played({ format: 'int16' }, (output) => {
    for (const piece of pieces) {
      const bytes = Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength);
      output.write(Buffer.concat([bytes, Buffer.from([0x80])]));
    }
    // 00 80, FF 7F, 01 00 and one byte over.
    output.write(Buffer.from([0x00, 0x80, 0xff, 0x7f, 0x01, 0x00, 0x55]));
  });
  const expected = [...pieces.map((piece) => wordsOf(Array.from(piece, (v) => v / 32768))), wordsOf([-1, 0.999969482421875, 1 / 32768])];
  assertPlayedInOrder(wav.words, expected);
});

test('drain() returns only once everything written before it has been played', () => {
  // Two seconds of audio in one chunk and many small ones: if drain()
  // returned early, stop() would drop what was still queued.
  const chunks = [ramp(192000, 1), ...Array.from({ length: 40 }, (_, k) => ramp(100 + k, 1e6 + 1000 * k))];
  const wav = played({ format: 'float32' }, (output) => {
    for (const chunk of chunks) output.write(floatBuffer(chunk));
  });
  assertPlayedInOrder(wav.words, chunks.map(wordsOf));
});

test('a write on a full queue waits for the device and then proceeds', () => {
  // 100 writes of 50 ms each. The queue holds 32, so the writer cannot have
  // finished before the device played at least 100 - 33 of them, which at
  // the scenario's speed of 40 takes at least 67 * 50 / 40 ms of real time.
  const chunks = Array.from({ length: 100 }, (_, k) => ramp(4800, 1 + 10000 * k));
  let elapsedMs = 0;
  const wav = played({ format: 'float32' }, (output) => {
    const start = process.hrtime.bigint();
    for (const chunk of chunks) output.write(floatBuffer(chunk));
    elapsedMs = Number(process.hrtime.bigint() - start) / 1e6;
  });
  assert.ok(elapsedMs >= (67 * 50) / 40 - 1, `the writes took only ${elapsedMs} ms`);
  assertPlayedInOrder(wav.words, chunks.map(wordsOf));
});

test('empty and sample-less writes, isPlaying, drains with nothing to wait for, stop', async () => {
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  assert.equal(output.isPlaying, false);
  assert.equal(output.drain(), undefined);
  assert.equal(await output.drainAsync(), undefined);
  assert.equal(output.stop(), undefined);
  // An empty Buffer opens nothing.
  assert.equal(output.write(Buffer.alloc(0)), undefined);
  assert.equal(await output.writeAsync(Buffer.alloc(0)), undefined);
  assert.equal(output.isPlaying, false);
  // Three bytes open the stream but form no sample.
  assert.equal(output.write(Buffer.alloc(3)), undefined);
  assert.equal(output.isPlaying, true);
  assert.equal(await output.writeAsync(Buffer.alloc(3)), undefined);
  assert.equal(output.drain(), undefined);
  assert.equal(output.stop(), undefined);
  assert.equal(output.stop(), undefined);
  assert.equal(output.isPlaying, false);
  assert.equal(output.drain(), undefined);
  assert.equal(await output.drainAsync(), undefined);
  // writeAsync opens a stream as write does.
  assert.equal(await output.writeAsync(Buffer.alloc(1)), undefined);
  assert.equal(output.isPlaying, true);
  output.stop();
});

test('after stop() a write opens a new stream with fresh drain counts', () => {
  const first = [ramp(3000, 1)];
  const second = [ramp(2000, 5e5), ramp(700, 6e5)];
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  for (const chunk of first) output.write(floatBuffer(chunk));
  output.drain();
  output.drain();
  output.stop();
  assertPlayedInOrder(readFloatWav(record).words, first.map(wordsOf));
  // The new stream's recording holds only its own audio; its first drain
  // waits for its own marker, not for a count left from the old stream.
  for (const chunk of second) output.write(floatBuffer(chunk));
  output.drain();
  output.stop();
  assertPlayedInOrder(readFloatWav(record).words, second.map(wordsOf));
});

test('writeAsync copies the Buffer at once and its samples are played', async () => {
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  const written = ramp(5000, 1);
  const buffer = Buffer.from(floatBuffer(written));
  const pending = output.writeAsync(buffer);
  buffer.fill(0x41);
  assert.equal(await pending, undefined);
  assert.equal(await output.drainAsync(), undefined);
  output.stop();
  assertPlayedInOrder(readFloatWav(record).words, [wordsOf(written)]);
});

test('writeAsync and drainAsync from several callers at once', async () => {
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  const chunks = Array.from({ length: 48 }, (_, k) => wordsOf(ramp(2400, 1 + 10000 * k)));
  const writes = await Promise.all(chunks.map((chunk) => output.writeAsync(bufferOfWords(chunk))));
  assert.deepEqual(writes, chunks.map(() => undefined));
  const drains = await Promise.all(Array.from({ length: 6 }, () => output.drainAsync()));
  assert.deepEqual(drains, drains.map(() => undefined));
  output.stop();
  // Concurrent sends enter the queue in the order they complete: every
  // chunk is played whole and once, in some order.
  const byFirstWord = new Map(chunks.map((chunk) => [chunk[0], chunk]));
  const words = readFloatWav(record).words;
  const order = [];
  for (let at = 0; at < words.length; ) {
    if (words[at] === 0) {
      at++;
      continue;
    }
    const chunk = byFirstWord.get(words[at]);
    assert.ok(chunk, `sample ${at} begins no chunk`);
    assert.deepEqual(words.subarray(at, at + chunk.length), chunk);
    order.push(chunk);
    at += chunk.length;
  }
  assert.equal(order.length, chunks.length);
  assert.equal(new Set(order).size, chunks.length);
});

test('overlapping writeAsync calls are played and resolved in call order, and a drainAsync after them waits for them', async () => {
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  // 25 ms a chunk at this speed: the writes beyond the queue's 32 wait for
  // room, in line on the session's waiter behind each other.
  const chunks = Array.from({ length: 36 }, (_, k) => wordsOf(ramp(96000, 1 + 100000 * k)));
  const settled = [];
  const pending = [];
  for (const [k, chunk] of chunks.entries()) {
    pending.push(output.writeAsync(bufferOfWords(chunk)).then(() => settled.push(`write ${k}`)));
    if (k === 9) pending.push(output.drainAsync().then(() => settled.push('drain after 9')));
  }
  pending.push(output.drainAsync().then(() => settled.push('drain after 35')));
  await Promise.all(pending);
  output.stop();
  const writes = settled.filter((entry) => entry.startsWith('write'));
  assert.deepEqual(writes, chunks.map((_, k) => `write ${k}`));
  assert.ok(settled.indexOf('drain after 9') > settled.indexOf('write 9'), settled.join(', '));
  assert.equal(settled.at(-1), 'drain after 35');
  assertPlayedInOrder(readFloatWav(record).words, chunks);
});

test('write and writeAsync refuse what is not a Buffer, before opening anything', () => {
  const output = new OrvaneOutputBridge({ ...stereo, format: 'float32' });
  const notABuffer = /^Failed to (create reference from Buffer|get Buffer pointer and length)$/;
  for (const value of [undefined, 5, 'bytes', {}, [1, 2]]) {
    for (const member of ['write', 'writeAsync']) {
      assert.throws(() => output[member](value), (error) => notABuffer.test(error.message), `${member}(${String(value)})`);
    }
  }
  assert.equal(output.isPlaying, false);
});

// ---- child processes --------------------------------------------------------------

function assertChildDone(child, stderr) {
  assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
  assert.equal(child.code, 0, child.stderr);
  assert.equal(child.stdout, 'done\n');
  if (typeof stderr === 'string') assert.equal(child.stderr, stderr);
  else assert.match(child.stderr, stderr);
}

test('a device stalled with a full queue: stop() ends every task', async () => {
  const child = await runChild(
    `(async () => {
      // A drain whose marker waits behind audio that never plays.
      const polling = new OrvaneOutputBridge({ format: 'float32' });
      polling.write(floats(4096, 1));
      const drain = polling.drainAsync();
      polling.stop();
      assert.equal(await drain, undefined);

      // Writes and a drain waiting for room.
      const full = new OrvaneOutputBridge({ format: 'float32' });
      for (let i = 0; i < 32; i++) full.write(floats(4096, 1));
      const writes = Array.from({ length: 8 }, () => full.writeAsync(floats(4096, 1)));
      const drains = [full.drainAsync(), full.drainAsync()];
      full.stop();
      const settled = await settle(writes);
      const rejected = settled.filter((r) => r.status === 'rejected');
      for (const r of rejected) assert.deepEqual({ code: r.reason.code, message: r.reason.message }, closed);
      // The device's one buffer so far took at most one chunk.
      assert.ok(rejected.length >= 7, JSON.stringify(settled));
      assert.deepEqual(await Promise.all(drains), [undefined, undefined]);

      // The object plays again; the old tasks never touch its new stream.
      assert.equal(await full.writeAsync(floats(16, 1)), undefined);
      assert.equal(full.isPlaying, true);
      full.stop();
      console.log('done');
    })();`,
    scenarioCopy('playback-stalled.json'),
  );
  assertChildDone(child, '');
});

// Nothing but the waits is left to keep the event loop alive: it lives
// until the last has settled, then the process ends although its speakers
// stay open.
test('a waiting writeAsync or drainAsync keeps the process alive until it settles, and no longer', async () => {
  const child = await runChild(
    `const output = new OrvaneOutputBridge({ format: 'float32' });
    for (let i = 0; i < 32; i++) output.write(floats(4096, 1));
    const settled = [];
    output.writeAsync(floats(4096, 1)).then(() => settled.push('write'));
    output.drainAsync().then(() => settled.push('drain'));
    process.on('exit', () => console.log(settled.join(' ')));`,
    scenarioCopy('playback.json'),
  );
  assert.equal(child.signal, null, `the child hung: ${child.stderr}`);
  assert.equal(child.code, 0, child.stderr);
  assert.equal(child.stdout, 'write drain\n');
});

test('collecting a playback object ends its tasks', async () => {
  const child = await runChild(
    `(async () => {
      const { drains, writes } = (() => {
        const polling = new OrvaneOutputBridge({ format: 'float32' });
        polling.write(floats(4096, 1));
        const full = new OrvaneOutputBridge({ format: 'float32' });
        for (let i = 0; i < 32; i++) full.write(floats(4096, 1));
        return {
          drains: [polling.drainAsync(), full.drainAsync()],
          writes: Array.from({ length: 4 }, () => full.writeAsync(floats(4096, 1))),
        };
      })();
      let done = false;
      const all = settle([...drains, ...writes]).finally(() => (done = true));
      while (!done) {
        global.gc();
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const settled = await all;
      assert.deepEqual(settled.slice(0, 2), [{ status: 'fulfilled', value: undefined }, { status: 'fulfilled', value: undefined }]);
      const rejected = settled.slice(2).filter((r) => r.status === 'rejected');
      for (const r of rejected) assert.deepEqual({ code: r.reason.code, message: r.reason.message }, closed);
      assert.ok(rejected.length >= 3, JSON.stringify(settled));
      console.log('done');
    })();`,
    scenarioCopy('playback-stalled.json'),
    ['--expose-gc'],
  );
  assertChildDone(child, '');
});

const lossLine = 'orvane: audio output error: The requested device is no longer available. For example, it has been unplugged.\n';

// The devices of playback-loss.json are lost at their second buffer, which
// comes some 2 s after the stream starts (4096-frame buffers, a 25th of real
// time): the first takes at most one of the chunks below, each longer than a
// buffer, so a writer has the whole 2 s to fill the queue, however busy the
// machine, and only the loss ends its wait.
test('loss of a device that is not the default: the line, then writes fail', async () => {
  const child = await runChild(
    `(async () => {
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2, device: 'USB' });
      const chunk = floats(9600, 1);
      let writes = 0;
      assert.throws(() => {
        for (;;) output.write(chunk), writes++;
      }, closed);
      assert.ok(writes >= 32, String(writes));
      ${afterLoss}
      console.log('done');
    })();`,
    scenarioCopy('playback-loss.json'),
  );
  assertChildDone(child, lossLine);
});

test('loss of the default device ends waiting writes and drains without a line', async () => {
  const child = await runChild(
    `(async () => {
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      // The queue full before the loss: the drains' markers stay behind
      // audio that is never played, and at most the one chunk the device
      // took makes room for the writes.
      const chunk = floats(9600, 1);
      for (let i = 0; i < 32; i++) output.write(chunk);
      const drains = [output.drainAsync(), output.drainAsync()];
      const writes = settle(Array.from({ length: 20 }, () => output.writeAsync(chunk)));
      assert.equal(output.drain(), undefined);
      assert.deepEqual(await Promise.all(drains), [undefined, undefined]);
      const rejected = (await writes).filter((r) => r.status === 'rejected');
      for (const r of rejected) assert.deepEqual({ code: r.reason.code, message: r.reason.message }, closed);
      assert.ok(rejected.length >= 19, String(rejected.length));
      ${afterLoss}
      console.log('done');
    })();`,
    scenarioCopy('playback-loss.json'),
  );
  assertChildDone(child, '');
});

test('loss of the default device ends a write waiting on the full queue', async () => {
  const child = await runChild(
    `(async () => {
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2 });
      const chunk = floats(9600, 1);
      assert.throws(() => {
        for (;;) output.write(chunk);
      }, closed);
      ${afterLoss}
      console.log('done');
    })();`,
    scenarioCopy('playback-faults.json'),
  );
  assertChildDone(child, '');
});

test('a render-path failure prints its line and fails the stream until stop()', async () => {
  const scenarioFile = scenarioCopy('playback-faults.json');
  const child = await runChild(
    `(async () => {
      const output = new OrvaneOutputBridge({ format: 'float32', sampleRate: 48000, channels: 2, device: 'HDMI' });
      const chunk = floats(9600, 1);
      assert.throws(() => {
        for (;;) output.write(chunk);
      }, closed);
      assert.equal(output.isPlaying, false);
      await assert.rejects(output.writeAsync(floats(4, 1)), closed);
      assert.equal(output.drain(), undefined);
      output.stop();
      // The device still works: a new stream plays.
      output.write(floats(5000, 7));
      assert.equal(output.isPlaying, true);
      output.drain();
      output.stop();
      console.log('done');
    })();`,
    scenarioFile,
  );
  assertChildDone(child, /^orvane: audio output error: A backend-specific error has occurred: [^\n]+\n$/);
  const wav = readFloatWav(path.join(path.dirname(scenarioFile), 'hdmi.wav'));
  assertPlayedInOrder(wav.words, [wordsOf(ramp(5000, 7))]);
});

test('an instance from openAsync opens its stream on the first write that holds a sample and plays', async () => {
  const output = await OrvaneOutputBridge.openAsync({ ...stereo, format: 'float32' });
  assert.equal(output.isPlaying, false);
  output.write(Buffer.alloc(0));
  assert.equal(output.isPlaying, false);
  const samples = ramp(999, 1);
  await output.writeAsync(floatBuffer(samples));
  assert.equal(output.isPlaying, true);
  await output.drainAsync();
  output.stop();
  assertPlayedInOrder(readFloatWav(record).words, [wordsOf(samples)]);
});
