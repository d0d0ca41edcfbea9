'use strict';
// devices() from JavaScript over 64 virtual devices (both directions each),
// the worst case for a listing. Target: under 1 ms per call.
//   node bench/devices_js.js
const path = require('node:path');

const devices = Array.from({ length: 64 }, (_, i) => ({
  uid: `device-${i}`,
  name: `Virtual Device ${i}`,
  input: { channels: 2, format: 'float32' },
  output: { channels: 2, format: 'float32' },
}));
process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({ defaultInput: 'device-7', defaultOutput: 'device-9', devices });
const { OrvaneBridge, OrvaneOutputBridge } = require(path.resolve(__dirname, '..'));
const { row } = require('./bench_table');

function measure(label, fn) {
  for (let i = 0; i < 200; i++) fn(); // warm up
  const rounds = 5;
  const calls = 2000;
  const perCall = [];
  for (let r = 0; r < rounds; r++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) fn();
    perCall.push(Number(process.hrtime.bigint() - start) / calls / 1000);
  }
  perCall.sort((a, b) => a - b);
  console.log(`${label}: median ${perCall[2].toFixed(1)} µs per call (min ${perCall[0].toFixed(1)}, max ${perCall[4].toFixed(1)}), ${fn().length} devices`);
  row({
    benchmark: 'devices_js',
    figure: `${label} over 64 devices, median of ${rounds} rounds`,
    value: perCall[2],
    unit: 'us',
    target: 'under 1 ms',
    met: perCall[2] < 1000,
  });
}

measure('OrvaneBridge.devices()', () => OrvaneBridge.devices());
measure('OrvaneOutputBridge.devices()', () => OrvaneOutputBridge.devices());
