'use strict';
// `npm run soak`: the long runs that `npm test` leaves out, each in a child
// process of its own with a fresh folder for its scenario, source and
// records (soak/scenarios/ holds the scenarios):
//   capture    ten minutes at speed 60 with Silero, every chunk checked
//   lifecycle  1000 construct/start/stop cycles, 400 captures dropped running
//   playback   ten minutes of interleaved writes, drains and stops, and a
//              speaker lost mid-write
// Prints one table; exits non-zero when a figure is off its bound, a part
// fails or hangs, or a process does not end on its own after its result.
//   node soak/run.js [--only capture|lifecycle|playback]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RESULT_MARK } = require('./support');

const PARTS = [
  { name: 'capture', script: 'capture_soak.js', limitMs: 120000 },
  // Two allocator arenas: with one per thread, the 80 threads that dropped
  // captures run at once leave freed memory cached in their arenas, which
  // reads as growth that is not kept by anything.
  { name: 'lifecycle', script: 'lifecycle_soak.js', limitMs: 300000, env: { MALLOC_ARENA_MAX: '2' } },
  { name: 'playback', script: 'playback_soak.js', limitMs: 300000 },
];
// How long a process may take to end after it printed its result.
const EXIT_LIMIT_MS = 10000;

function runPart(part, dir) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--expose-gc', path.join(__dirname, part.script), dir], {
      env: { ...process.env, ...part.env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let figures = null;
    let resultAt = 0;
    let exitTimer = null;
    const began = Date.now();
    const hang = setTimeout(() => child.kill('SIGKILL'), part.limitMs);
    child.stdout.on('data', (data) => {
      stdout += data;
      const line = stdout.split('\n').find((l) => l.startsWith(RESULT_MARK));
      if (figures === null && line !== undefined) {
        figures = JSON.parse(line.slice(RESULT_MARK.length));
        resultAt = Date.now();
        exitTimer = setTimeout(() => child.kill('SIGKILL'), EXIT_LIMIT_MS);
      }
    });
    child.stderr.on('data', (data) => (stderr += data));
    child.on('exit', (code, signal) => {
      clearTimeout(hang);
      clearTimeout(exitTimer);
      resolve({ figures, code, signal, stderr, seconds: (Date.now() - began) / 1000, exitMs: figures ? Date.now() - resultAt : null });
    });
  });
}

function valueText(value, unit) {
  const number = typeof value !== 'number' ? String(value) : Number.isInteger(value) ? String(value) : value.toFixed(2);
  return unit ? `${number} ${unit}` : number;
}

function main() {
  const args = process.argv.slice(2);
  const only = args[0] === '--only' ? args[1] : null;
  const parts = only ? PARTS.filter((p) => p.name === only) : PARTS;
  if (parts.length === 0 || (args.length > 0 && only === null)) {
    console.error('usage: node soak/run.js [--only capture|lifecycle|playback]');
    process.exit(2);
  }
  (async () => {
    const rows = [];
    let off = 0;
    for (const part of parts) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), `orvane-soak-${part.name}-`));
      process.stderr.write(`soak: ${part.name} ... `);
      const run = await runPart(part, dir);
      process.stderr.write(`${run.seconds.toFixed(1)} s\n`);
      for (const f of run.figures ?? []) {
        rows.push([part.name, f.figure, valueText(f.value, f.unit), f.bound, f.ok === null ? '-' : f.ok ? 'ok' : 'OFF']);
        if (f.ok === false) off++;
      }
      const ended = run.figures !== null && run.code === 0 && run.signal === null;
      if (run.figures === null) {
        rows.push([part.name, 'result', run.signal ? `killed (${run.signal})` : `exit code ${run.code}`, 'a result', 'OFF']);
        off++;
      } else {
        rows.push([part.name, 'process ended on its own after its result', ended ? `${run.exitMs} ms` : run.signal ? `killed after ${EXIT_LIMIT_MS / 1000} s` : `exit code ${run.code}`, `exit 0 within ${EXIT_LIMIT_MS / 1000} s`, ended ? 'ok' : 'OFF']);
        if (!ended) off++;
      }
      const unexpected = run.stderr.split('\n').filter((l) => l && !(part.name === 'playback' && /^orvane: audio output error: /.test(l)));
      if (unexpected.length > 0) {
        rows.push([part.name, 'unexpected lines on standard error', String(unexpected.length), '0', 'OFF']);
        off++;
        process.stderr.write(`${part.name} stderr:\n${unexpected.slice(0, 20).join('\n')}\n`);
      }
      if (ended) fs.rmSync(dir, { recursive: true, force: true });
      else process.stderr.write(`${part.name}: its folder is kept: ${dir}\n`);
    }
    const header = ['part', 'figure', 'value', 'bound', ''];
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
    const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd();
    console.log([line(header), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.map(line)].join('\n'));
    console.log(off === 0 ? '\nevery figure within its bound' : `\n${off} figures off their bounds`);
    process.exit(off === 0 ? 0 : 1);
  })();
}

main();
