'use strict';
// The worker pool beside waiting playback tasks: with N virtual speakers at
// real time (48 kHz stereo int16, 100 ms chunks) in the same process, each
// with a writeAsync always waiting for room (the 32-chunk queue kept full),
// and then each with a drainAsync always waiting instead, how long the
// process's other pool work takes: fs.promises.readFile of a small file,
// crypto.pbkdf2 of one iteration and dns.lookup('localhost'), one after
// another for some seconds. Beside each figure, the same operations with no
// speaker, measured in the same run. Target: median within 1.5x of that.
//   node bench/pool_js.js [seconds per measurement, default ORVANE_BENCH_SECONDS or 10]
// Each measurement runs in a process of its own. An operation that has not
// completed after CUT_MS ends its measurement, which is reported as cut.
const crypto = require('node:crypto');
const dns = require('node:dns');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { figureText, row } = require('./bench_table.js');
const { median, percentile, millisecondsOf, measureInProcess } = require('./measuring.js');

const root = path.resolve(__dirname, '..');
const SPEAKER_COUNTS = [4, 6];
const CUT_MS = 10_000;
const WARM_UP_MS = 500;
const QUEUE_CHUNKS = 32;
const CHUNK = Buffer.alloc(4800 * 2 * 2, 0x11); // 100 ms of 48 kHz stereo int16
const TARGET_RATIO = 1.5;

const scenario = (speakers) =>
  JSON.stringify({
    speed: 1,
    devices: Array.from({ length: Math.max(1, speakers) }, (_, i) => ({
      uid: `pool-speaker-${i}`,
      output: { channels: 2, format: 'float32' },
    })),
  });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- in the measuring process ------------------------------------------------

const operations = {
  'fs.promises.readFile': (file) => fs.promises.readFile(file),
  'crypto.pbkdf2 (1 iteration)': () =>
    new Promise((resolve, reject) => crypto.pbkdf2('secret', 'salt', 1, 32, 'sha256', (error) => (error ? reject(error) : resolve()))),
  "dns.lookup('localhost')": () => dns.promises.lookup('localhost'),
};

// One speaker's playback, until the process ends: writeAsync calls one
// after another on a full queue, or a full queue written at once and a
// drainAsync behind it, again and again. onFull() once the queue is full.
async function keepBusy(speaker, task, onFull) {
  if (task === 'writeAsync') {
    for (let i = 0; i < QUEUE_CHUNKS; i++) await speaker.writeAsync(CHUNK);
    onFull();
    for (;;) await speaker.writeAsync(CHUNK);
  }
  for (;;) {
    // Right after a drain the queue is empty, so these never wait.
    for (let i = 0; i < QUEUE_CHUNKS; i++) speaker.write(CHUNK);
    onFull();
    await speaker.drainAsync();
  }
}

async function measure(task, speakers, seconds) {
  const { OrvaneOutputBridge } = require(root);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pool-'));
  const file = path.join(dir, 'small.txt');
  fs.writeFileSync(file, 'a small file read through the pool\n');
  const fulls = Array.from({ length: speakers }, (_, i) => {
    const speaker = new OrvaneOutputBridge({ device: { id: `coreaudio:pool-speaker-${i}` }, format: 'int16', sampleRate: 48000, channels: 2 });
    return new Promise((resolve) => {
      keepBusy(speaker, task, resolve).catch((error) => {
        console.error(`speaker ${i}: ${error.message}`);
        process.exit(1);
      });
    });
  });
  if ((await millisecondsOf(() => Promise.all(fulls), CUT_MS)) === null) {
    return { figures: {}, cut: `the queues were not full ${CUT_MS / 1000} s after the first write` };
  }
  await sleep(WARM_UP_MS);
  const times = Object.fromEntries(Object.keys(operations).map((name) => [name, []]));
  let cut = null;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end && !cut) {
    for (const [name, operation] of Object.entries(operations)) {
      const ms = await millisecondsOf(() => operation(file), CUT_MS);
      if (ms === null) {
        cut = `${name} had not completed after ${CUT_MS / 1000} s`;
        break;
      }
      times[name].push(ms);
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
  const figures = Object.fromEntries(
    Object.entries(times).map(([name, list]) => [name, list.length ? { median: median(list), p99: percentile(list, 0.99), count: list.length } : null]),
  );
  return { figures, cut };
}

// ---- the driver --------------------------------------------------------------

// A measurement that could not end: its process is killed this long after
// its seconds, the cuts and the warm-up.
const runTimeoutMs = (seconds) => seconds * 1000 + WARM_UP_MS + 2 * CUT_MS + 30_000;

function run(task, speakers, seconds) {
  const result = measureInProcess(__filename, [task, speakers, seconds], {
    env: { ORVANE_VIRTUAL_AUDIO: scenario(speakers) },
    timeoutMs: runTimeoutMs(seconds),
  });
  return result ?? { figures: {}, cut: 'the measuring process did not end in time and was killed' };
}

const ms = (value) => (value === undefined ? 'n/a' : `${value.toFixed(3)} ms`);

function report(task, speakers, result, reference) {
  const setting = `${speakers} speakers, each with a ${task} always waiting`;
  const cutText = result.cut && `cut: ${result.cut}`;
  console.log(`${setting}${cutText ? ` (${cutText})` : ''}`);
  for (const name of Object.keys(operations)) {
    const own = result.figures[name];
    const ref = reference.figures[name];
    console.log(
      `  ${name}: median ${ms(own?.median)}, p99 ${ms(own?.p99)} over ${own?.count ?? 0}; ` +
        `no speaker: median ${ms(ref?.median)}, p99 ${ms(ref?.p99)} over ${ref?.count ?? 0}`,
    );
    for (const statistic of ['median', 'p99']) {
      const value = result.cut ? null : own?.[statistic];
      const refValue = ref?.[statistic];
      const limit = refValue * TARGET_RATIO;
      const hasTarget = statistic === 'median';
      row({
        benchmark: 'pool_js',
        figure: `${name} beside ${setting}: ${statistic}`,
        value,
        unit: 'ms',
        reference: `${cutText ? `${cutText}; ` : ''}no speaker, ${statistic}: ${refValue === undefined ? 'n/a' : figureText(refValue, 'ms')}`,
        target: hasTarget && refValue !== undefined ? `within ${TARGET_RATIO}x of no speaker (${figureText(limit, 'ms')})` : '',
        met: hasTarget ? typeof value === 'number' && value <= limit : null,
      });
    }
  }
}

function main() {
  const seconds = Number(process.argv[2] ?? process.env.ORVANE_BENCH_SECONDS ?? 10);
  console.log(`${seconds} s per measurement; ${os.availableParallelism()} cores, UV_THREADPOOL_SIZE ${process.env.UV_THREADPOOL_SIZE ?? '4 (default)'}`);
  const reference = run('writeAsync', 0, seconds);
  if (reference.cut) throw new Error(`the measurement with no speaker was cut: ${reference.cut}`);
  for (const task of ['writeAsync', 'drainAsync']) {
    for (const speakers of SPEAKER_COUNTS) report(task, speakers, run(task, speakers, seconds), reference);
  }
}

if (process.argv[2] === '--measure') {
  const [task, speakers, seconds] = process.argv.slice(3);
  measure(task, Number(speakers), Number(seconds)).then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
    process.exit(0); // with the speakers' tasks still waiting

  });
} else {
  main();
}
