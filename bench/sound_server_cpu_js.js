'use strict';
// What a stream on the sound server costs, from JavaScript beside a bare
// libpulse client of our own (build/bench/bare_pulse_client) doing the same,
// on a private PulseAudio daemon that this script starts:
// - capture at real time, 16 kHz mono int16 in 1600-frame chunks from the
//   sine source, beside the bare client reading it with the same fragment
//   size and sample format as the module's stream;
// - playback at real time, 48 kHz stereo int16 written in 100 ms writeAsync
//   chunks, the queue kept full, beside the bare client writing the same
//   audio in the sample format and buffer sizes of the module's stream;
// - the daemon's own CPU over each of them.
// Targets: each within 1.2x of the bare client's. Where the time goes, for
// reference: the JavaScript process's threads, and node doing nothing and
// the daemon with no client, measured once in a turn of their own.
//   node bench/sound_server_cpu_js.js [seconds per run, default ORVANE_BENCH_SECONDS or 10]
// Each run is a process of its own; the runs take turns, ROUNDS rounds, and
// each figure is the median of its rounds. A run measures its process's CPU
// (getrusage) over a span that starts after a warm-up; this script reads the
// daemon's CPU and the run's threads when the run says its span begins and
// when it ends.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { figureText, row } = require('./bench_table.js');
const { median, threadCpuTimes } = require('./measuring.js');
const { startPulseDaemon } = require('../bindings/node/test/support/sound_servers.js');

const root = path.resolve(__dirname, '..');
const bareClient = path.join(root, 'build/bench/bare_pulse_client');
const ROUNDS = 3;
// The sine source delivers its first 2 s block at the start, which the
// warm-up leaves out, and a null sink plays slowly for up to two seconds
// after a stream starts.
const WARM_UP_SECONDS = { capture: 1, play: 2.5, idle: 1 };
const SINK = 'bench_speaker';
const SOURCE = 'bench_tone';
const SERVER_LINES = [
  `load-module module-null-sink sink_name=${SINK} sink_properties=device.description=Bench_Speaker rate=48000 channels=2`,
  `load-module module-sine-source source_name=${SOURCE} rate=16000 frequency=440`,
  `set-default-sink ${SINK}`,
  `set-default-source ${SOURCE}`,
];
// The module's streams on the server: 32-bit float, capture fragments of one
// chunk, playback buffers of 10 ms.
const CAPTURE = { rate: 16000, channels: 1, frames: 1600 };
const PLAYBACK = { rate: 48000, channels: 2, frames: 480 };
const CHUNK_FRAMES = 4800;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The CPU time the daemon has run so far, all its threads.
const daemonCpuSeconds = (server) => [...threadCpuTimes(server.pid).values()].reduce((sum, thread) => sum + thread.seconds, 0);

// ---- in the measuring process ------------------------------------------------

// Waits out the warm-up, says the span begins, and after `seconds` prints the
// process's CPU time and the span's wall time; returns once the driver has
// read this process's threads (it closes our standard input). What the span
// does runs once before it, and the wait for the input's end is set up: the
// first use of standard output and input, a timer and the clocks load and
// compile code that no later use does.
async function measuredSpan(warmUpSeconds, seconds, frames) {
  process.stdout.write('');
  process.cpuUsage();
  process.hrtime.bigint();
  const inputEnded = new Promise((resolve) => process.stdin.on('end', resolve).resume());
  await sleep(warmUpSeconds * 1000);
  process.stdout.write(`${JSON.stringify({ begin: true })}\n`);
  const framesBefore = frames();
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const cpu = process.cpuUsage(cpuBefore);
  const wallSeconds = Number(process.hrtime.bigint() - start) / 1e9;
  const result = { cpuSeconds: (cpu.user + cpu.system) / 1e6, wallSeconds, frames: frames() - framesBefore };
  process.stdout.write(`${JSON.stringify(result)}\n`);
  await inputEnded;
}

const measures = {
  async capture(seconds) {
    const { OrvaneBridge } = require(root);
    const bridge = new OrvaneBridge({ sampleRate: CAPTURE.rate, framesPerBuffer: CAPTURE.frames, format: 'int16' });
    let frames = 0;
    bridge.start((error, chunk) => {
      if (chunk) frames += chunk.length / 2;
    });
    await measuredSpan(WARM_UP_SECONDS.capture, seconds, () => frames);
    bridge.stop();
  },
  async play(seconds) {
    const { OrvaneOutputBridge } = require(root);
    const speaker = new OrvaneOutputBridge({ format: 'int16', sampleRate: PLAYBACK.rate, channels: PLAYBACK.channels });
    const chunk = Buffer.alloc(CHUNK_FRAMES * PLAYBACK.channels * 2, 0x11);
    let written = 0;
    let running = true;
    // writeAsync waits while the queue is full: it stays full from the 33rd
    // chunk on, and each write then resolves as the server takes a chunk.
    const writing = (async () => {
      while (running) {
        await speaker.writeAsync(chunk);
        written++;
      }
    })();
    await measuredSpan(WARM_UP_SECONDS.play, seconds, () => written * CHUNK_FRAMES);
    running = false;
    speaker.stop();
    await writing.catch(() => {});
  },
  // node with nothing to do: no module loaded, no timer but the span's.
  idle: (seconds) => measuredSpan(WARM_UP_SECONDS.idle, seconds, () => 0),
};

// ---- the driver --------------------------------------------------------------

// What the run's threads spent over its span, in % of a core: its main
// thread, libpulse's loop thread and the rest.
function threadShares(pid, before, after, wallSeconds) {
  const shares = { main: 0, loop: 0, rest: 0 };
  for (const [thread, { name, seconds }] of after) {
    const spent = seconds - (before.get(thread)?.seconds ?? 0);
    const group = thread === pid ? 'main' : name === 'threaded-ml' ? 'loop' : 'rest';
    shares[group] += (100 * spent) / wallSeconds;
  }
  return shares;
}

// Runs one measuring process; at its two lines reads the daemon's CPU and
// the process's threads. Settles once the process has ended.
function measuredRun(server, command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: server.clientEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    let errors = '';
    let begin = null;
    let measured = null;
    child.stderr.on('data', (data) => (errors += data));
    child.stdout.on('data', (data) => {
      output += data;
      for (let end; (end = output.indexOf('\n')) >= 0; ) {
        const line = JSON.parse(output.slice(0, end));
        output = output.slice(end + 1);
        const at = { server: daemonCpuSeconds(server), threads: threadCpuTimes(child.pid), wall: process.hrtime.bigint() };
        if (line.begin) {
          begin = at;
        } else if (begin) {
          const wallSeconds = Number(at.wall - begin.wall) / 1e9;
          measured = {
            percent: (100 * line.cpuSeconds) / line.wallSeconds,
            framesPerSecond: line.frames / line.wallSeconds,
            threads: threadShares(child.pid, begin.threads, at.threads, wallSeconds),
            serverPercent: (100 * (at.server - begin.server)) / wallSeconds,
          };
          child.stdin.end();
        }
      }
    });
    child.on('exit', (code, signal) => {
      if (code === 0 && measured) return resolve(measured);
      const how = code === 0 ? 'ended without its figures' : `failed (${signal ?? `exit ${code}`})`;
      reject(new Error(`${[command, ...args].join(' ')} ${how}: ${errors}`));
    });
  });
}

const jsRun = (server, mode, seconds) => measuredRun(server, process.execPath, [__filename, '--measure', mode, seconds]);
const bareRun = (server, mode, device, { rate, channels, frames }, warmUp, seconds) =>
  measuredRun(server, bareClient, [mode, device, rate, channels, frames, warmUp, seconds]);

const show = (values) => values.map((v) => v.toFixed(3)).join(', ');

// The medians of one kind of run, printed.
function summary(name, runs) {
  const of = (pick) => median(runs.map(pick));
  const figures = {
    client: of((r) => r.percent),
    daemon: of((r) => r.serverPercent),
    main: of((r) => r.threads.main),
    loop: of((r) => r.threads.loop),
    rest: of((r) => r.threads.rest),
  };
  console.log(
    `${name}: the client ${figures.client.toFixed(3)}% of a core (runs ${show(runs.map((r) => r.percent))}; ` +
      `main thread ${figures.main.toFixed(3)}%, libpulse's loop thread ${figures.loop.toFixed(3)}%, ` +
      `other threads ${figures.rest.toFixed(3)}%), the daemon ${figures.daemon.toFixed(3)}% ` +
      `(runs ${show(runs.map((r) => r.serverPercent))}); ${of((r) => r.framesPerSecond).toFixed(0)} frames a second`,
  );
  return figures;
}

async function main() {
  const requested = Number(process.argv[2] ?? process.env.ORVANE_BENCH_SECONDS ?? 10);
  // The sine source delivers in blocks of 2 s: a span of whole blocks holds
  // as many for every run.
  const seconds = Math.max(2, 2 * Math.floor(requested / 2));
  const server = await startPulseDaemon(SERVER_LINES);
  const turns = {
    'capture, JavaScript': () => jsRun(server, 'capture', seconds),
    'capture, bare client': () => bareRun(server, 'record', SOURCE, CAPTURE, WARM_UP_SECONDS.capture, seconds),
    'playback, JavaScript': () => jsRun(server, 'play', seconds),
    'playback, bare client': () => bareRun(server, 'play', SINK, PLAYBACK, WARM_UP_SECONDS.play, seconds),
  };
  const runs = Object.fromEntries(Object.keys(turns).map((name) => [name, []]));
  console.log(`${ROUNDS} rounds of ${seconds} s per run, after warm-ups (s) ${JSON.stringify(WARM_UP_SECONDS)}`);
  let idleRun;
  try {
    idleRun = await jsRun(server, 'idle', seconds);
    for (let round = 0; round < ROUNDS; round++) {
      for (const [name, turn] of Object.entries(turns)) runs[name].push(await turn());
    }
  } finally {
    await server.stop();
  }

  const idle = summary('node doing nothing; the daemon with no client', [idleRun]);
  const baseline = `node doing nothing ${figureText(idle.client, '%')}, the daemon with no client ${figureText(idle.daemon, '%')}`;
  for (const [road, what] of [
    ['capture', 'capture at real time, 16 kHz mono int16, 1600-frame chunks, from the sine source'],
    ['playback', 'playback at real time, 48 kHz stereo int16, 100 ms writeAsync chunks'],
  ]) {
    const ours = summary(`${road}, JavaScript`, runs[`${road}, JavaScript`]);
    const bare = summary(`${road}, bare client`, runs[`${road}, bare client`]);
    const split =
      `ours by thread: main ${figureText(ours.main, '%')}, libpulse's loop ${figureText(ours.loop, '%')}, ` +
      `others ${figureText(ours.rest, '%')}`;
    for (const [side, label, where] of [
      ['client', 'the process', split],
      ['daemon', "the server's own CPU", ''],
    ]) {
      const ratio = ours[side] / bare[side];
      const met = ratio <= 1.2;
      console.log(`${road}, ${label}: ${ratio.toFixed(2)}x the bare client's (target within 1.2x) ${met ? 'ok' : 'MISSED'}`);
      row({
        benchmark: 'sound_server_cpu_js',
        figure: `sound server, ${what}: ${label}, share of a core`,
        value: ours[side],
        unit: '%',
        reference: [`with the bare libpulse client ${figureText(bare[side], '%')} (${ratio.toFixed(2)}x)`, where, baseline].filter(Boolean).join('; '),
        target: `within 1.2x of the bare client's: ${figureText(1.2 * bare[side], '%')}`,
        met,
      });
    }
  }
}

if (process.argv[2] === '--measure') {
  measures[process.argv[3]](Number(process.argv[4]));
} else {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
