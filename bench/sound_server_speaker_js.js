'use strict';
// A speaker on the sound server, on a private PulseAudio daemon that this
// script starts (48 kHz stereo null sink):
// - the playback latency the server reports for the stream from JavaScript
//   (its buffer latency plus its sink's), read with pactl after the stream
//   has played 2 s of 100 ms writeAsync chunks, beside a bare libpulse
//   client's stream with the same buffer sizes (target: at most 50 ms);
// - drain() on that stream once it is idle, its queue empty, at a random
//   phase of its buffers (target: p99 within the stream's buffer, the 40 ms
//   target length it asks the server for, plus 10 ms);
// - the render procedure's time per buffer on libpulse's main loop thread,
//   from build/bench/sound_server_render, beside the same on a virtual
//   speaker at real time, with a writer that tops the queue up without
//   waiting on it, as the render callback's own benchmark measures it, and
//   with one that waits for room, as writeAsync() does, which the buffers
//   that take a chunk from the queue wake (target: the worst buffer under
//   20 us, as on the virtual system).
//   node bench/sound_server_speaker_js.js
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const { figureText, row } = require('./bench_table.js');
const { sorted, percentile } = require('./measuring.js');
const { startPulseDaemon } = require('../bindings/node/test/support/sound_servers.js');
const { listing } = require('../bindings/node/test/support/pulse_tools.js');

const root = path.resolve(__dirname, '..');
const SINK = 'bench_speaker';
const SERVER_LINES = [
  `load-module module-null-sink sink_name=${SINK} sink_properties=device.description=Bench_Speaker rate=48000 channels=2`,
  `set-default-sink ${SINK}`,
];
// The module's playback stream on the server: 10 ms buffers, and a target
// length of four of them.
const BUFFER_MS = 10;
const TARGET_LENGTH_MS = 4 * BUFFER_MS;
const DRAINS = 200;
const LATENCY_READINGS = 5;
const CHUNK = Buffer.alloc(4800 * 2 * 2, 0x11); // 100 ms of 48 kHz stereo int16
const QUEUE_CHUNKS = 32;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- in the measuring process ------------------------------------------------

// Plays until 2 s have gone to the server (a write beyond the queue's 32
// resolves as the server takes a chunk), says so and keeps playing until the
// driver has read the latency (it closes our standard input); then drains,
// and times drain() on the idle stream.
async function speakerMeasure() {
  const { OrvaneOutputBridge } = require(root);
  const speaker = new OrvaneOutputBridge({ format: 'int16', sampleRate: 48000, channels: 2 });
  const inputEnded = new Promise((resolve) => process.stdin.on('end', resolve).resume());
  let playing = true;
  inputEnded.then(() => (playing = false));
  for (let written = 0; written < QUEUE_CHUNKS + 20 || playing; written++) {
    await speaker.writeAsync(CHUNK);
    if (written === QUEUE_CHUNKS + 20) process.stdout.write(`${JSON.stringify({ played: true })}\n`);
  }
  await speaker.drainAsync();
  await sleep(100);
  const times = [];
  for (let i = 0; i < DRAINS; i++) {
    await sleep(Math.random() * (BUFFER_MS + 1)); // a random phase of the stream's buffers
    const start = process.hrtime.bigint();
    speaker.drain();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  speaker.stop();
  process.stdout.write(`${JSON.stringify({ times })}\n`);
}

// ---- the driver --------------------------------------------------------------

// The latency the server reports for the stream of process `pid`, in ms, at
// its worst over LATENCY_READINGS readings 100 ms apart.
async function reportedLatency(server, pid) {
  let worst = null;
  for (let i = 0; i < LATENCY_READINGS; i++) {
    if (i > 0) await sleep(100);
    const input = (await listing(server, 'sink-inputs')).find((entry) => entry.properties['application.process.id'] === String(pid));
    if (!input) throw new Error(`the server lists no stream of process ${pid}`);
    const reading = { buffer: input.buffer_latency_usec / 1000, sink: input.sink_latency_usec / 1000 };
    if (!worst || reading.buffer + reading.sink > worst.buffer + worst.sink) worst = reading;
  }
  return worst;
}

// Runs the measuring process: reads the latency once it has played, and
// gives its drain times.
function speakerRun(server) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [__filename, '--measure'], {
      env: server.clientEnv(),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let output = '';
    let errors = '';
    let latency = null;
    let times = null;
    child.stderr.on('data', (data) => (errors += data));
    child.stdout.on('data', async (data) => {
      output += data;
      for (let end; (end = output.indexOf('\n')) >= 0; ) {
        const line = JSON.parse(output.slice(0, end));
        output = output.slice(end + 1);
        if (line.played) {
          latency = await reportedLatency(server, child.pid).catch((error) => error);
          child.stdin.end();
        }
        if (line.times) times = line.times;
      }
    });
    child.on('exit', (code, signal) => {
      if (latency instanceof Error) return reject(latency);
      if (code === 0 && latency && times) return resolve({ latency, times });
      reject(new Error(`the speaker's process failed (${signal ?? `exit ${code}`}): ${errors}`));
    });
  });
}

const WRITERS = ['topping-up', 'waiting'];

// The render procedure's figures on `system` with each writer, from its own
// program.
function renderTimes(system, env) {
  const program = path.join(root, 'build/bench/sound_server_render');
  const times = {};
  for (const writer of WRITERS) {
    const child = spawnSync(program, [system, writer], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 120_000 });
    if (child.status !== 0) throw new Error(`${program} ${system} ${writer} failed: ${child.stderr || child.error}`);
    times[writer] = JSON.parse(child.stdout.trim().split('\n').pop());
  }
  return times;
}

async function main() {
  const server = await startPulseDaemon(SERVER_LINES);
  let speaker;
  let bare;
  let render;
  try {
    speaker = await speakerRun(server);
    // The bare client's stream plays from here to the end: it is the
    // latency's reference, and it keeps the null sink running, so that each
    // render round's stream plays at once, not up to 2 s later.
    const bareClient = spawn(
      path.join(root, 'build/bench/bare_pulse_client'),
      ['play', SINK, 48000, 2, 480, 0, 600],
      { env: server.clientEnv(), stdio: ['pipe', 'ignore', 'inherit'] },
    );
    try {
      const virtual = renderTimes('virtual', {});
      bare = await reportedLatency(server, bareClient.pid);
      render = { pulse: renderTimes('pulse', server.clientEnv()), virtual };
    } finally {
      bareClient.kill();
    }
  } finally {
    await server.stop();
  }

  const { latency } = speaker;
  const total = latency.buffer + latency.sink;
  const bareTotal = bare.buffer + bare.sink;
  console.log(
    `latency the server reports for our stream, worst of ${LATENCY_READINGS} readings: ${total.toFixed(2)} ms ` +
      `(buffer ${latency.buffer.toFixed(2)} ms + sink ${latency.sink.toFixed(2)} ms); ` +
      `the bare client's: ${bareTotal.toFixed(2)} ms (buffer ${bare.buffer.toFixed(2)} + sink ${bare.sink.toFixed(2)})`,
  );
  row({
    benchmark: 'sound_server_speaker_js',
    figure: 'sound server, playback latency the server reports for the stream (buffer + sink latency), worst reading',
    value: total,
    unit: 'ms',
    reference: `buffer ${figureText(latency.buffer, 'ms')} + sink ${figureText(latency.sink, 'ms')}; the bare libpulse client with the same buffer sizes: ${figureText(bareTotal, 'ms')}`,
    target: 'at most 50 ms',
    met: total <= 50,
  });

  const drains = sorted(speaker.times);
  const drainP99 = percentile(drains, 0.99);
  const drainTarget = TARGET_LENGTH_MS + 10;
  const show = (q) => percentile(drains, q).toFixed(2);
  console.log(
    `drain() on an idle stream: p50 ${show(0.5)} ms, p99 ${drainP99.toFixed(2)} ms, max ${drains.at(-1).toFixed(2)} ms; ` +
      `target at most ${drainTarget} ms`,
  );
  row({
    benchmark: 'sound_server_speaker_js',
    figure: 'sound server, drain() on an idle stream: p99',
    value: drainP99,
    unit: 'ms',
    reference: `the stream's buffer: the ${TARGET_LENGTH_MS} ms target length it asks for (the server reports ${figureText(latency.buffer, 'ms')} buffer latency)`,
    target: `at most the buffer plus 10 ms (${drainTarget} ms)`,
    met: drainP99 <= drainTarget,
  });

  const us = (value) => figureText(value, 'us');
  for (const writer of WRITERS) {
    const pulse = render.pulse[writer];
    const virtual = render.virtual[writer];
    console.log(`render procedure, ${writer} writer: on the server ${JSON.stringify(pulse)}; virtual ${JSON.stringify(virtual)}`);
    const how =
      writer === 'waiting'
        ? 'a writer waiting for room, as writeAsync does'
        : 'a writer topping the queue up without waiting on it, as the callback benchmark does';
    const split =
      writer === 'waiting'
        ? `; buffers that take a chunk from the queue and wake the writer ${us(pulse.worst_taking_us)} (virtual ${us(virtual.worst_taking_us)}), ` +
          `the others ${us(pulse.worst_other_us)} (virtual ${us(virtual.worst_other_us)})`
        : '';
    row({
      benchmark: 'sound_server_speaker_js',
      figure:
        `sound server, render procedure on libpulse's loop thread, ${pulse.buffer_frames}-frame stereo buffers, ${how}: ` +
        'worst buffer (each the least of 5 rounds)',
      value: pulse.worst_us,
      unit: 'us',
      reference:
        `a virtual speaker at real time, ${virtual.buffer_frames}-frame buffers: ${us(virtual.worst_us)}${split}; ` +
        `on the server the slowest single call ${us(pulse.worst_any_us)}, the most time on the CPU in a call ${us(pulse.worst_cpu_us)}`,
      target: 'under 20 us',
      met: pulse.worst_us < 20,
    });
  }
}

if (process.argv[2] === '--measure') {
  speakerMeasure();
} else {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
