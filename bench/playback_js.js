'use strict';
// Playback from JavaScript on a virtual speaker at real time (speed 1, 512-
// frame buffers at 48 kHz):
// - drain() on an idle stream beside one buffer (target: at most one buffer
//   plus the 10 ms polling interval);
// - the process's share of a core while writeAsync() keeps 48 kHz stereo
//   int16 playing in 100 ms chunks, beside its floor measured in the same
//   run: node with a 10 Hz JavaScript timer that does nothing, plus one bare
//   thread waking at the device's buffer cadence (target: within 1.2x).
//   node bench/playback_js.js [seconds per run, default ORVANE_BENCH_SECONDS or 10]
// Each share is measured in a process of its own, the median of ROUNDS runs;
// the bare thread is BM_BareWakeups48kHz512 of audio_layer_bench, which must
// be built.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { figureText, row } = require('./bench_table');
const { sorted, percentile, median, measureInProcess } = require('./measuring.js');

const root = path.resolve(__dirname, '..');
const ROUNDS = 3;
const bufferMs = (512 / 48000) * 1000;
const SCENARIO = JSON.stringify({
  speed: 1,
  devices: [{ uid: 'bench-speaker', output: { channels: 2, format: 'float32' } }],
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- in the measuring process ------------------------------------------------

function output() {
  const { OrvaneOutputBridge } = require(root);
  return new OrvaneOutputBridge({ format: 'int16', sampleRate: 48000, channels: 2 });
}

async function drainIdle() {
  const speaker = output();
  speaker.write(Buffer.alloc(4)); // opens the stream
  speaker.drain();
  const times = [];
  for (let i = 0; i < 200; i++) {
    await sleep(Math.random() * 11); // a random phase of the device's period
    const start = process.hrtime.bigint();
    speaker.drain();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  speaker.stop();
  return { times };
}

// The share of a core that this process spends while `body` runs for `seconds`.
async function coreShare(seconds, body) {
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  const elapsed = () => Number(process.hrtime.bigint() - start) / 1e9;
  await body(() => elapsed() < seconds);
  const cpu = process.cpuUsage(cpuBefore);
  return { percent: (100 * (cpu.user + cpu.system)) / 1e6 / elapsed() };
}

const modes = {
  drain: () => drainIdle(),
  // 100 ms chunks: writeAsync waits on the pool while the queue is full, so
  // after the first 32 chunks each one resolves as the device takes a chunk.
  play: async (seconds) => {
    const speaker = output();
    const chunk = Buffer.alloc(4800 * 2 * 2, 0x11);
    for (let i = 0; i < 40; i++) await speaker.writeAsync(chunk); // the queue is full from here on
    const share = await coreShare(seconds, async (running) => {
      while (running()) await speaker.writeAsync(chunk);
    });
    speaker.stop();
    return share;
  },
  // For reference: the same stream open, playing silence, nothing written.
  silence: async (seconds) => {
    const speaker = output();
    speaker.write(Buffer.alloc(4));
    await sleep(200);
    const share = await coreShare(seconds, async (running) => {
      while (running()) await sleep(100);
    });
    speaker.stop();
    return share;
  },
  // The floor's JavaScript part: a 10 Hz timer that does nothing, no stream.
  timer: (seconds) =>
    coreShare(seconds, async (running) => {
      while (running()) await sleep(100);
    }),
};

// ---- the driver --------------------------------------------------------------

const run = (mode, seconds) => measureInProcess(__filename, [mode, seconds], { env: { ORVANE_VIRTUAL_AUDIO: SCENARIO } });

// One thread that only wakes at the 48 kHz, 512-frame buffer deadlines.
function bareWakeupsPercent() {
  const binary = path.join(root, 'build/bench/audio_layer_bench');
  const child = spawnSync(binary, ['--benchmark_filter=^BM_BareWakeups48kHz512/', '--benchmark_format=json'], {
    encoding: 'utf8',
    env: { ...process.env, ORVANE_BENCH_TABLE: '' },
  });
  if (child.status !== 0) throw new Error(`${binary} failed: ${child.stderr || child.error}`);
  return JSON.parse(child.stdout).benchmarks[0].core_percent;
}

function main() {
  const seconds = Number(process.argv[2] ?? process.env.ORVANE_BENCH_SECONDS ?? 10);

  const drains = sorted(run('drain', 0).times);
  const drainP99 = percentile(drains, 0.99);
  const drainTarget = bufferMs + 10;
  const show = (q) => percentile(drains, q).toFixed(2);
  console.log(
    `drain() on an idle stream: p50 ${show(0.5)} ms, p99 ${drainP99.toFixed(2)} ms, max ${drains.at(-1).toFixed(2)} ms; ` +
      `one buffer ${bufferMs.toFixed(2)} ms, target at most ${drainTarget.toFixed(2)} ms`,
  );
  row({
    benchmark: 'playback_js',
    figure: 'drain() on an idle stream at real time: p99',
    value: drainP99,
    unit: 'ms',
    reference: `one device buffer: ${figureText(bufferMs, 'ms')}`,
    target: `at most one buffer plus 10 ms (${figureText(drainTarget, 'ms')})`,
    met: drainP99 <= drainTarget,
  });

  console.log(`${ROUNDS} rounds of ${seconds} s per share`);
  const shares = { play: [], timer: [], silence: [], bare: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of ['play', 'timer', 'silence']) shares[mode].push(run(mode, seconds).percent);
    shares.bare.push(bareWakeupsPercent());
  }
  const runs = (mode) => shares[mode].map((p) => p.toFixed(3)).join(', ');
  const play = median(shares.play);
  const timer = median(shares.timer);
  const bare = median(shares.bare);
  const silence = median(shares.silence);
  const floor = timer + bare;
  const met = play <= 1.2 * floor;
  console.log(`10 Hz timer, no stream: ${timer.toFixed(3)}% (runs ${runs('timer')})`);
  console.log(`bare thread at the buffer cadence: ${bare.toFixed(3)}% (runs ${runs('bare')})`);
  console.log(`the stream playing silence, no writes: ${silence.toFixed(3)}% (runs ${runs('silence')})`);
  console.log(
    `playing 48 kHz stereo from 100 ms writeAsync() chunks: ${play.toFixed(3)}% of a core (runs ${runs('play')}); ` +
      `floor ${floor.toFixed(3)}%, ${(play / floor).toFixed(2)}x (target within 1.2x) ${met ? 'ok' : 'MISSED'}`,
  );
  row({
    benchmark: 'playback_js',
    figure: 'playback at real time, 48 kHz stereo, 100 ms writeAsync chunks: share of a core',
    value: play,
    unit: '% of a core',
    reference:
      `floor ${figureText(floor, '%')} (10 Hz timer ${figureText(timer, '%')} + bare thread at the buffer cadence ` +
      `${figureText(bare, '%')}); the stream playing silence ${figureText(silence, '%')}`,
    target: `within 1.2x of the floor (${figureText(1.2 * floor, '%')})`,
    met,
  });
}

if (process.argv[2] === '--measure') {
  modes[process.argv[3]](Number(process.argv[4])).then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
  });
} else {
  main();
}
