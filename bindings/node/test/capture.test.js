'use strict';
// Capture: start(callback) and stop() over virtual microphones that play the
// speech fixture fast; chunks are checked against the fixture's samples.
// What prints, loses a device or must end a process runs in a child.
const path = require('node:path');

process.env.ORVANE_VIRTUAL_AUDIO = path.join(__dirname, 'scenarios', 'capture.json');

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { OrvaneBridge } = require('../../../index.js');
const { paths, readMono16, collect, samplesOf, runChild } = require('./support/capture.js');

const speech = readMono16(paths.speech);
const alreadyRunning = { code: 'GenericFailure', message: 'audio stream is already running. Call stop() first.' };
const deviceGone = 'The requested device is no longer available. For example, it has been unplugged.';

// What a microphone playing the fixture from its beginning delivers: the
// samples, then silence; every channel carries the same sample.
function expectedSamples(count, channels, scale = 1) {
  return Array.from({ length: count }, (_, i) => {
    const frame = Math.floor(i / channels);
    return frame < speech.length ? speech[frame] / scale : 0;
  });
}

test('chunks are the microphone samples, bit for bit, in either format', async () => {
  const cases = [
    { format: 'int16', device: 'Speech', channels: 1, framesPerBuffer: 1600, scale: 1 },
    { format: 'float32', device: 'Speech', channels: 1, framesPerBuffer: 1600, scale: 32768 },
    { format: 'int16', device: 'Stereo', channels: 2, framesPerBuffer: 256, scale: 1 },
  ];
  for (const { format, device, channels, framesPerBuffer, scale } of cases) {
    const what = `${format}, ${channels} channel(s)`;
    const bridge = new OrvaneBridge({ device, sampleRate: 16000, channels, framesPerBuffer, format });
    const count = Math.ceil(speech.length / framesPerBuffer) + 1;  // the whole fixture and some silence
    const chunks = await collect(bridge, count);
    const width = format === 'float32' ? 4 : 2;
    for (const chunk of chunks) assert.equal(chunk.length, framesPerBuffer * channels * width, what);
    const samples = samplesOf(chunks, format);
    assert.deepEqual(samples, expectedSamples(samples.length, channels, scale), what);
    assert.equal(bridge.vadProbability, 0, what);  // no detector, no score
  }
});

test('start, a refused second start, stop and a restart from the beginning', async () => {
  const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
  assert.equal(bridge.stop(), undefined);  // never started
  assert.equal(bridge.isOpen, false);

  const first = await collect(bridge, 20, (index) => {
    if (index === 0) {
      assert.equal(bridge.isOpen, true);
      assert.throws(() => bridge.start(() => {}), alreadyRunning);
    }
  });
  assert.equal(bridge.isOpen, false);
  assert.equal(bridge.stop(), undefined);  // stopped twice
  assert.deepEqual(samplesOf(first, 'int16'), expectedSamples(32000, 1));  // the first run went on

  // The callback's `this` is undefined: a strict function sees it so.
  let seenThis = null;
  const second = await new Promise((resolve) => {
    const chunks = [];
    assert.equal(
      bridge.start(function (error, chunk) {
        'use strict';
        seenThis = this;
        chunks.push(Buffer.from(chunk));
        if (chunks.length === 20) {
          bridge.stop();
          resolve(chunks);
        }
      }),
      undefined,
    );
  });
  assert.equal(seenThis, undefined);
  assert.deepEqual(samplesOf(second, 'int16'), expectedSamples(32000, 1));  // the source starts again
});

test('a callback that is not a function is refused and a later start works', async () => {
  const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
  for (const callback of [undefined, null, 42, 'callback', {}]) {
    assert.throws(() => bridge.start(callback), { code: 'InvalidArg', message: 'Failed to create threadsafe function' });
    assert.equal(bridge.isOpen, false);
  }
  const chunks = await collect(bridge, 20);
  assert.deepEqual(samplesOf(chunks, 'int16'), expectedSamples(32000, 1));
});

test('chunks queued before stop() are delivered after it, in order', async () => {
  // stop() from the first callback: whatever the worker had queued by then
  // still arrives, and what arrives is a gapless run from the beginning.
  const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 64 });
  const chunks = [];
  await new Promise((resolve) => {
    bridge.start((error, chunk) => {
      chunks.push(Buffer.from(chunk));
      if (chunks.length === 1) {
        bridge.stop();
        setImmediate(resolve);
      }
    });
  });
  const samples = samplesOf(chunks, 'int16');
  assert.deepEqual(samples, expectedSamples(samples.length, 1));
});

test('a lost device other than the default: one error line, chunks stop, isOpen until stop()', async () => {
  const run = await runChild(['loss', 'usb-mic', 'reported'], {
    scenario: 'capture_loss.json',
    onStderr: (text, child) => {
      if (text.endsWith('\n') && child.connected) child.send('reported');
    },
  });
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.stderr, `orvane: audio stream error: ${deviceGone}\n`);
  assert.deepEqual(run.findings, {
    chunks: 3,  // the buffers before the loss
    isOpen: true,
    restart: alreadyRunning,
    afterStop: false,
    reopen: { code: 'GenericFailure', message: `Failed to open audio stream: ${deviceGone}` },
  });
});

test('losing the default device prints nothing and also keeps isOpen until stop()', async () => {
  const run = await runChild(['loss', 'builtin-mic'], { scenario: 'capture_loss.json' });
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.stderr, '');
  assert.equal(run.findings.chunks, 3);
  assert.equal(run.findings.isOpen, true);
  assert.deepEqual(run.findings.restart, alreadyRunning);
  assert.equal(run.findings.afterStop, false);
});

test('an exception thrown by the callback is uncaught and the capture goes on', async () => {
  const handled = await runChild(['throwing']);
  assert.equal(handled.code, 0, handled.stderr);
  // Each chunk threw once and reached the handler, in order; chunks queued
  // before stop() may add to the three the child waited for.
  const { seen } = handled.findings;
  assert.ok(seen.length >= 3, seen.join());
  assert.deepEqual(seen, seen.map((_, i) => `thrown at chunk ${i + 1}`));

  const unhandled = await runChild(['throwingUnhandled'], { leakCheck: false });
  assert.equal(unhandled.code, 1);
  assert.match(unhandled.stderr, /Error: nobody catches this/);
});

test('a capture object collected while it captures lets the process end', async () => {
  const run = await runChild(['collected'], { nodeArgs: ['--expose-gc'] });
  assert.equal(run.signal, null, 'the process had to be killed');
  assert.equal(run.code, 0, run.stderr);
  assert.ok(run.findings.chunks >= 3);
});

test('capture in a worker thread, and a worker ended while it captures', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { OrvaneBridge } = require(workerData.index);
    const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
    const chunks = [];
    bridge.start((error, chunk) => {
      chunks.push(Buffer.from(chunk));
      if (chunks.length === 2) parentPort.postMessage('capturing');
      if (chunks.length === 20 && workerData.stop) {
        bridge.stop();
        parentPort.postMessage(Buffer.concat(chunks));
      }
    });
  `;
  const runWorker = (stop) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: { index: paths.index, stop } });
      const messages = [];
      worker.on('message', (message) => {
        messages.push(message);
        if (!stop && message === 'capturing') worker.terminate();
      });
      worker.on('error', reject);
      worker.on('exit', (code) => resolve({ code, messages }));
    });

  const stopped = await runWorker(true);  // ends by itself once stopped
  assert.equal(stopped.code, 0);
  const bytes = stopped.messages[1];
  assert.deepEqual(samplesOf([Buffer.from(bytes)], 'int16'), expectedSamples(32000, 1));

  const terminated = await runWorker(false);
  assert.equal(terminated.code, 1);
  assert.deepEqual(terminated.messages, ['capturing']);

  // The device is free again for this thread.
  const chunks = await collect(new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 }), 20);
  assert.deepEqual(samplesOf(chunks, 'int16'), expectedSamples(32000, 1));
});
