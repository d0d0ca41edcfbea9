'use strict';
// devices() from JavaScript over 64 sinks of a private PulseAudio daemon
// that this script starts (64 null sinks: 64 output devices, and their 64
// monitors as input devices), beside the virtual system over 64 devices
// with both directions, as devices_js.js lists them, measured in the same
// run. Target: within 2x of the virtual system's.
// Two figures for each class: calls back to back, and calls 2 ms or more
// apart. The sound-server system lets one reading of the server stand for
// calls less than 0.5 ms apart with no server event between, so a call on
// its own, which asks the server, costs more than one of a run of calls.
//   node bench/sound_server_devices_js.js
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { figureText, row } = require('./bench_table.js');
const { median, measureInProcess } = require('./measuring.js');
const { startPulseDaemon } = require('../bindings/node/test/support/sound_servers.js');

const root = path.resolve(__dirname, '..');
const DEVICES = 64;
const SERVER_LINES = [
  ...Array.from(
    { length: DEVICES },
    (_, i) => `load-module module-null-sink sink_name=bench_sink_${i} sink_properties=device.description=Bench_Sink_${i} rate=48000 channels=2`,
  ),
  'set-default-sink bench_sink_9',
  'set-default-source bench_sink_7.monitor',
];
const VIRTUAL_SCENARIO = JSON.stringify({
  defaultInput: 'device-7',
  defaultOutput: 'device-9',
  devices: Array.from({ length: DEVICES }, (_, i) => ({
    uid: `device-${i}`,
    name: `Virtual Device ${i}`,
    input: { channels: 2, format: 'float32' },
    output: { channels: 2, format: 'float32' },
  })),
});
const ROUNDS = 5;
const CALLS = 2000;
const ISOLATED_CALLS = 200;
const SPACING_MS = 2;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- in the measuring process ------------------------------------------------

// us per call: the median of ROUNDS rounds of CALLS calls back to back, and
// the median of ISOLATED_CALLS calls each SPACING_MS or more after the last.
async function measure() {
  const { OrvaneBridge, OrvaneOutputBridge } = require(root);
  const result = {};
  for (const [name, list] of [
    ['OrvaneBridge.devices()', () => OrvaneBridge.devices()],
    ['OrvaneOutputBridge.devices()', () => OrvaneOutputBridge.devices()],
  ]) {
    const count = list().length;
    for (let i = 0; i < 200; i++) list(); // warm up
    const rounds = [];
    for (let r = 0; r < ROUNDS; r++) {
      const start = process.hrtime.bigint();
      for (let i = 0; i < CALLS; i++) list();
      rounds.push(Number(process.hrtime.bigint() - start) / CALLS / 1000);
    }
    const isolated = [];
    for (let i = 0; i < ISOLATED_CALLS; i++) {
      await sleep(SPACING_MS);
      const start = process.hrtime.bigint();
      list();
      isolated.push(Number(process.hrtime.bigint() - start) / 1000);
    }
    result[name] = { count, backToBack: median(rounds), isolated: median(isolated) };
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

// ---- the driver --------------------------------------------------------------

// The median of a bare libpulse client's round trips for the server's
// defaults, as far apart as the isolated calls, on its main loop (`info`) or
// asked from another thread than a threaded loop's (`info-threaded`), as the
// module asks: what a listing that is current must wait for at least, once.
function bareRoundTripUs(server, mode) {
  const program = path.join(root, 'build/bench/bare_pulse_client');
  const child = spawnSync(program, [mode, ISOLATED_CALLS, SPACING_MS], {
    env: server.clientEnv(),
    encoding: 'utf8',
    timeout: 60_000,
  });
  if (child.status !== 0) throw new Error(`${program} ${mode} failed: ${child.stderr || child.error}`);
  return JSON.parse(child.stdout.trim()).roundTripUs;
}

async function main() {
  const server = await startPulseDaemon(SERVER_LINES);
  let pulse;
  let virtual;
  let roundTrip;
  try {
    pulse = measureInProcess(__filename, [], { env: server.clientEnv(), timeoutMs: 120_000 });
    roundTrip = { plain: bareRoundTripUs(server, 'info'), threaded: bareRoundTripUs(server, 'info-threaded') };
    virtual = measureInProcess(__filename, [], { env: { ORVANE_VIRTUAL_AUDIO: VIRTUAL_SCENARIO, ORVANE_AUDIO_SYSTEM: undefined } });
  } finally {
    await server.stop();
  }
  const roundTrips =
    `a bare libpulse client's round trip for the server's defaults: ${figureText(roundTrip.plain, 'us')} on its main loop, ` +
    `${figureText(roundTrip.threaded, 'us')} asked from another thread than its threaded loop's`;
  console.log(`${roundTrips} (medians, ${SPACING_MS} ms apart)`);
  for (const [name, ours] of Object.entries(pulse)) {
    if (ours.count !== DEVICES) throw new Error(`${name} listed ${ours.count} devices of the server's ${DEVICES}`);
    const reference = virtual[name];
    for (const [mode, label] of [
      ['backToBack', `calls back to back, median of ${ROUNDS} rounds of ${CALLS}`],
      ['isolated', `calls ${SPACING_MS} ms or more apart, median of ${ISOLATED_CALLS}`],
    ]) {
      const ratio = ours[mode] / reference[mode];
      const met = ratio <= 2;
      console.log(
        `${name}, ${label}: ${ours[mode].toFixed(1)} us over ${ours.count} devices on the server, ` +
          `${reference[mode].toFixed(1)} us over ${reference.count} virtual devices, ${ratio.toFixed(2)}x (target within 2x) ${met ? 'ok' : 'MISSED'}`,
      );
      row({
        benchmark: 'sound_server_devices_js',
        figure: `sound server, ${name} over ${DEVICES} sinks, ${label}`,
        value: ours[mode],
        unit: 'us',
        reference:
          `the virtual system over ${DEVICES} devices, the same calls: ${figureText(reference[mode], 'us')} (${ratio.toFixed(2)}x); ${roundTrips}`,
        target: `within 2x of the virtual system's: ${figureText(2 * reference[mode], 'us')}`,
        met,
      });
    }
  }
}

if (process.argv[2] === '--measure') {
  measure();
} else {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
