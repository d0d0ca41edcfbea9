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
//   threadCpuTimes(pid): the CPU time each thread of process `pid` has run
//     so far, by thread id: { name, seconds }
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');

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

// From each thread's schedstat (its run time in ns): finer than the clock
// ticks of utime and stime, of which a process that mostly sleeps spends
// only a few a second. A thread that has ended is left out.
function threadCpuTimes(pid) {
  const times = new Map();
  for (const thread of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${thread}/comm`, 'utf8').trim();
      const ns = Number(fs.readFileSync(`/proc/${pid}/task/${thread}/schedstat`, 'utf8').split(' ')[0]);
      times.set(Number(thread), { name, seconds: ns / 1e9 });
    } catch {
      // it ended meanwhile
    }
  }
  return times;
}

module.exports = { sorted, percentile, median, millisecondsOf, measureInProcess, threadCpuTimes };
