'use strict';
// What playback leaves behind when JavaScript lets go of it:
// - 100 speakers on a stalled device (speed 0.001), each with 8 or 24
//   writes of 4 MiB queued (all fit in its queue), dropped one per turn of
//   the event loop, with no forced collection: the peak growth of the
//   process's resident memory over its start (targets: at most 300 MB at
//   32 MiB a speaker, at most 800 MB at 96 MiB);
// - 19,999 writeAsync and drainAsync calls on a full queue whose waiting
//   thread the system refuses (the process's thread limit lowered to 0, as
//   a user other than root): the growth of V8's global handles over the
//   calls (target: at most 4 KB), beside the same calls with the thread
//   started, whose promises stay unsettled.
// Each runs in a process of its own.
//   node bench/playback_memory_js.js
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { row, figureText } = require('./bench_table.js');
const { measureInProcess } = require('./measuring.js');

const root = path.resolve(__dirname, '..');
const DROPPED = { speakers: 100, chunkBytes: 4 * 1024 * 1024, speed: 0.001 };
const DROPPED_TARGETS_MB = { 8: 300, 24: 800 };
const REFUSED = { calls: 19999, growthBytes: 4096 };
const RUN_TIMEOUT_MS = 120_000;
const OPTIONS = { format: 'float32', sampleRate: 48000, channels: 2 };

const scenario = (speed) =>
  JSON.stringify({ speed, devices: [{ uid: 'memory-speaker', output: { channels: 2, format: 'float32' } }] });

// ---- in the measuring process ------------------------------------------------

const turn = () => new Promise((resolve) => setImmediate(resolve));
const megabytes = (bytes) => bytes / 1e6;

const measures = {
  async dropped(writes) {
    const { OrvaneOutputBridge } = require(root);
    OrvaneOutputBridge.devices();
    const chunk = Buffer.alloc(DROPPED.chunkBytes);
    const start = process.memoryUsage.rss();
    let peak = start;
    for (let i = 0; i < DROPPED.speakers; i++) {
      const speaker = new OrvaneOutputBridge(OPTIONS);
      for (let k = 0; k < Number(writes); k++) speaker.write(chunk);
      peak = Math.max(peak, process.memoryUsage.rss());
      await turn();
    }
    return { startMb: megabytes(start), growthMb: megabytes(peak - start) };
  },
  // `refused`: the waiting thread is refused, so every call fails; `kept`:
  // the reference, the same calls with the thread started, whose promises
  // stay unsettled on the stalled speaker.
  async calls(mode) {
    const v8 = require('node:v8');
    const { OrvaneOutputBridge } = require(root);
    const speaker = new OrvaneOutputBridge(OPTIONS);
    // Longer than a device buffer: the speaker takes at most one chunk.
    const chunk = Buffer.alloc(2048 * 4);
    for (let i = 0; i < 32; i++) speaker.write(chunk);
    if (mode === 'refused') {
      execFileSync('prlimit', ['--pid', String(process.pid), '--nproc=0']);
      if (process.getuid() === 0) {
        process.setgid(65534);
        process.setuid(65534);
      }
    }
    const calls = [() => speaker.writeAsync(chunk), () => speaker.drainAsync()];
    const failing = (call) => {
      try {
        call();
        return false;
      } catch {
        return true;
      }
    };
    failing(calls[0]); // may still fit beside the chunk the speaker took
    const before = v8.getHeapStatistics().used_global_handles_size;
    let failed = 0;
    for (let i = 0; i < REFUSED.calls; i++) if (failing(calls[i % 2])) failed++;
    return { failed, growth: v8.getHeapStatistics().used_global_handles_size - before };
  },
};

// ---- the driver --------------------------------------------------------------

const run = (args, speed) =>
  measureInProcess(__filename, args, { env: { ORVANE_VIRTUAL_AUDIO: scenario(speed) }, timeoutMs: RUN_TIMEOUT_MS });

function main() {
  for (const writes of [8, 24]) {
    const held = (writes * DROPPED.chunkBytes) / 2 ** 20;
    const result = run(['dropped', writes], DROPPED.speed);
    console.log(`${DROPPED.speakers} speakers of ${held} MiB dropped: ${JSON.stringify(result)}`);
    const targetMb = DROPPED_TARGETS_MB[writes];
    row({
      benchmark: 'playback_memory_js',
      figure: `peak resident growth while ${DROPPED.speakers} speakers, each holding ${writes} queued writes of 4 MiB (${held} MiB), are dropped on a stalled device, one a turn`,
      value: result?.growthMb ?? null,
      unit: 'MB',
      reference: result
        ? `resident at the start ${figureText(result.startMb, 'MB')}; all ${DROPPED.speakers} alive at once would be ${figureText((DROPPED.speakers * writes * DROPPED.chunkBytes) / 1e6, 'MB')}`
        : 'cut',
      target: `at most ${targetMb} MB`,
      met: result ? result.growthMb <= targetMb : false,
    });
  }

  const refused = run(['calls', 'refused'], 0.000001);
  const kept = run(['calls', 'kept'], 0.000001);
  console.log(`${REFUSED.calls} calls, waiting thread refused: ${JSON.stringify(refused)}; started: ${JSON.stringify(kept)}`);
  row({
    benchmark: 'playback_memory_js',
    figure: `global handles grown over ${REFUSED.calls} writeAsync/drainAsync calls that fail because the waiting thread is refused`,
    value: refused?.growth ?? null,
    unit: 'bytes',
    reference: refused && kept
      ? `${refused.failed} of ${REFUSED.calls} calls failed; the same calls waiting on a started thread, their promises kept: ${kept.growth} bytes`
      : 'cut',
    target: `at most ${REFUSED.growthBytes} bytes, with every call failed`,
    met: refused ? refused.growth <= REFUSED.growthBytes && refused.failed === REFUSED.calls : false,
  });
}

if (process.argv[2] === '--measure') {
  measures[process.argv[3]](...process.argv.slice(4)).then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
    process.exit(0); // with the speakers' streams still open
  });
} else {
  main();
}
