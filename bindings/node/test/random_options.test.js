'use strict';
// Both constructors and both openAsync fed generated options objects: every
// kind of JavaScript value, nested and cyclic values, throwing getters,
// proxies, huge numbers and long strings, on the main thread and in a worker
// with a small stack. Each call must construct or throw an Error whose code
// is a status name (or pass on what the options' own code threw); the
// process must never crash. The seeds are fixed so that a run is repeatable;
// ORVANE_RANDOM_SEED and ORVANE_RANDOM_COUNT try others.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { childTimeoutMs, limited } = require('./support/children.js');

const child = path.join(__dirname, 'support', 'random_options.js');
const seeds = process.env.ORVANE_RANDOM_SEED ? [Number(process.env.ORVANE_RANDOM_SEED)] : [1, 2, 3, 4];
const count = Number(process.env.ORVANE_RANDOM_COUNT ?? 3000);

function run(seed, where) {
  return new Promise((resolve) => {
    execFile(process.execPath, [child, String(seed), String(count), where], { encoding: 'utf8', timeout: childTimeoutMs(60000) }, (error, stdout, stderr) => {
      resolve({ seed, code: error?.code ?? 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

test('generated options objects construct or throw a coded Error, never crash', async () => {
  // The last seed runs in a worker with a 1 MiB stack as well.
  const jobs = [...seeds.map((seed) => [seed, 'main']), [seeds.at(-1), 'worker']];
  const runs = await limited(jobs.length, (i) => run(...jobs[i]));
  for (const { seed, code, signal, stdout, stderr } of runs) {
    const context = `seed ${seed} (ORVANE_RANDOM_SEED=${seed} ORVANE_RANDOM_COUNT=${count}): exit ${code} signal ${signal}\n${stdout}${stderr}`;
    assert.equal(signal, null, context);
    assert.equal(code, 0, context);
    const { tally } = JSON.parse(stdout);
    assert.ok(tally.constructed > 0 && tally['code InvalidArg'] > 0 && tally['generated throw'] > 0, context);
  }
});
