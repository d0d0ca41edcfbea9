'use strict';
// What the JavaScript benchmarks share: order statistics of their samples,
// and measurements made in a node process of their own.
//   sorted(values), percentile(values, q), median(values)
//   millisecondsOf(begin, cutMs): how long the promise that begin() gives
//     takes to fulfil, from the call; null when it has not settled after
//     `cutMs` (a cut measurement)
//   measureInProcess(script, args, { env, timeoutMs }): runs
//     `node script --measure ...args` with `env` added to this process's and
//     gives the last line it printed, parsed as JSON. One killed, at
//     `timeoutMs` or by itself (where a thread it cannot end would hold its
//     exit), gives the line it printed before, or null; any other failure
//     throws.
const { spawnSync } = require('node:child_process');

const sorted = (values) => values.slice().sort((a, b) => a - b);

// The value a fraction q of the way through the sorted values (the lower
// one between two).
function percentile(values, q) {
  const ordered = sorted(values);
  return ordered[Math.min(ordered.length - 1, Math.floor(q * (ordered.length - 1)))];
}

const median = (values) => percentile(values, 0.5);

async function millisecondsOf(begin, cutMs) {
  let timer;
  const cut = new Promise((resolve) => (timer = setTimeout(resolve, cutMs, null)));
  const start = process.hrtime.bigint();
  try {
    return await Promise.race([begin().then(() => Number(process.hrtime.bigint() - start) / 1e6), cut]);
  } finally {
    clearTimeout(timer);
  }
}

function measureInProcess(script, args, { env = {}, timeoutMs } = {}) {
  const child = spawnSync(process.execPath, [script, '--measure', ...args.map(String)], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
    timeout: timeoutMs,
    killSignal: 'SIGKILL',
  });
  const last = child.stdout?.trim().split('\n').pop();
  if (child.error?.code === 'ETIMEDOUT' || child.signal === 'SIGKILL') return last ? JSON.parse(last) : null;
  if (child.error) throw child.error;
  if (child.status !== 0) throw new Error(`${[script, ...args].join(' ')} failed (${child.signal ?? `exit ${child.status}`}): ${child.stderr}`);
  return JSON.parse(last);
}

module.exports = { sorted, percentile, median, millisecondsOf, measureInProcess };
