'use strict';
// Playback from JavaScript on a virtual speaker at real time (speed 1, 512-
// frame buffers at 48 kHz): drain() on an idle stream beside one buffer
// (target: at most one buffer plus 10 ms), and the process's share of a
// core while write() keeps 48 kHz stereo int16 playing (target: under 0.2%).
//   node bench/playback_js.js
const path = require('node:path');

process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({
  speed: 1,
  devices: [{ uid: 'bench-speaker', output: { channels: 2, format: 'float32' } }],
});
const { OrvaneOutputBridge } = require(path.resolve(__dirname, '..'));

const bufferMs = (512 / 48000) * 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (sorted, q) => sorted[Math.floor(q * (sorted.length - 1))];

async function drainIdle() {
  const output = new OrvaneOutputBridge({ format: 'int16', sampleRate: 48000, channels: 2 });
  output.write(Buffer.alloc(4)); // opens the stream
  output.drain();
  const times = [];
  for (let i = 0; i < 200; i++) {
    await sleep(Math.random() * 11); // a random phase of the device's period
    const start = process.hrtime.bigint();
    output.drain();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  output.stop();
  times.sort((a, b) => a - b);
  const show = (q) => percentile(times, q).toFixed(2);
  console.log(
    `drain() on an idle stream: p50 ${show(0.5)} ms, p99 ${show(0.99)} ms, max ${times.at(-1).toFixed(2)} ms; ` +
      `one buffer ${bufferMs.toFixed(2)} ms, target at most ${(bufferMs + 10).toFixed(2)} ms`,
  );
}

// The share of a core of this process while `body` runs for `seconds`.
async function coreShare(seconds, body) {
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  const elapsed = () => Number(process.hrtime.bigint() - start) / 1e9;
  await body(() => elapsed() < seconds);
  const cpu = process.cpuUsage(cpuBefore);
  return { percent: (100 * (cpu.user + cpu.system)) / 1e6 / elapsed(), wall: elapsed() };
}

async function playAtRealTime(seconds) {
  const output = new OrvaneOutputBridge({ format: 'int16', sampleRate: 48000, channels: 2 });
  const chunk = Buffer.alloc(4800 * 2 * 2, 0x11); // 100 ms
  // writeAsync waits on the pool while the queue is full; the event loop idles.
  const playing = await coreShare(seconds, async (running) => {
    while (running()) await output.writeAsync(chunk);
  });
  output.stop();
  // The reference: the same stream open, playing silence, nothing written.
  output.write(Buffer.alloc(4));
  const idle = await coreShare(seconds, async (running) => {
    while (running()) await sleep(100);
  });
  output.stop();
  console.log(
    `playing 48 kHz stereo from writeAsync(): ${playing.percent.toFixed(3)}% of a core over ${playing.wall.toFixed(1)} s ` +
      `(target under 0.2%); the same stream playing silence with no writes: ${idle.percent.toFixed(3)}%`,
  );
}

(async () => {
  await drainIdle();
  await playAtRealTime(6);
})();
