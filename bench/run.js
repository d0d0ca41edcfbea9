'use strict';
// `npm run bench`: builds the benchmarks, runs every one in bench/ (each
// Google Benchmark program of bench/*_bench.cpp, then each script bench/*.js)
// one after another with ORVANE_BENCH_TABLE naming a file of its own, and
// prints the figures they report in one table, each beside its target and
// its side-by-side reference. Their own output goes to a log file.
// The exit code is non-zero only when the build fails or a benchmark crashes
// or fails; a missed target is reported, not a failure.
//   node bench/run.js [--only NAME]... [--verbose]
// --only runs the benchmarks whose name contains NAME; --verbose shows their
// output as they run.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const benchDir = __dirname;
const binaryDir = path.join(root, 'build', 'bench');

// Shorter runs than the benchmarks' defaults, where they take a length.
// Benchmarks with a fixed iteration count or minimum time keep theirs.
const GOOGLE_BENCHMARK_ARGS = ['--benchmark_min_time=0.2'];
const SCRIPT_ARGS = { 'capture_js.js': ['5'], 'capture_wide_js.js': ['5'] };
const SHORT_ENV = { ORVANE_BENCH_SECONDS: '5' };
// A benchmark that runs longer than this is taken for hung.
const TIMEOUT_MS = 10 * 60 * 1000;

// Files in bench/ that are not benchmarks: this runner and the modules the
// scripts share (a script that exports something is a module).
function isBenchmarkScript(file) {
  if (file === 'run.js') return false;
  return !/\bmodule\.exports\b/.test(fs.readFileSync(path.join(benchDir, file), 'utf8'));
}

function parseArgs(args) {
  const options = { only: [], verbose: false };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--verbose') options.verbose = true;
    else if (args[i] === '--only' && i + 1 < args.length) options.only.push(args[++i]);
    else {
      console.error(`bench: unknown argument ${args[i]}\nusage: node bench/run.js [--only NAME]... [--verbose]`);
      process.exit(2);
    }
  }
  return options;
}

function benchmarks(only) {
  const files = fs.readdirSync(benchDir).sort();
  const programs = files
    .filter((file) => file.endsWith('_bench.cpp'))
    .map((file) => {
      const name = file.slice(0, -'.cpp'.length);
      return { name, command: path.join(binaryDir, name), args: GOOGLE_BENCHMARK_ARGS };
    });
  const scripts = files
    .filter((file) => file.endsWith('.js') && isBenchmarkScript(file))
    .map((file) => ({
      name: file.slice(0, -'.js'.length),
      command: process.execPath,
      args: [path.join(benchDir, file), ...(SCRIPT_ARGS[file] ?? [])],
    }));
  const all = [...programs, ...scripts];
  return only.length === 0 ? all : all.filter((b) => only.some((part) => b.name.includes(part)));
}

function build() {
  const result = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--bench', '--quiet'], {
    cwd: root,
    stdio: 'inherit',
  });
  return result.status === 0;
}

// Runs one benchmark; its output is appended to the log.
function runOne(benchmark, tableFile, log, verbose) {
  fs.appendFileSync(log, `\n==== ${benchmark.name}: ${[benchmark.command, ...benchmark.args].join(' ')}\n`);
  const began = process.hrtime.bigint();
  const result = spawnSync(benchmark.command, benchmark.args, {
    cwd: root,
    env: { ...process.env, ...SHORT_ENV, ORVANE_BENCH_TABLE: tableFile },
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
    timeout: TIMEOUT_MS,
    killSignal: 'SIGKILL',
  });
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  const output = `${result.stdout ?? ''}${result.stderr ?? ''}`;
  fs.appendFileSync(log, output);
  if (verbose) process.stderr.write(output);
  let failure = null;
  if (result.error) failure = result.error.code === 'ETIMEDOUT' ? `no end after ${TIMEOUT_MS / 60000} min` : result.error.message;
  else if (result.signal) failure = `ended by ${result.signal}`;
  else if (result.status !== 0) failure = `exit code ${result.status}`;
  return { seconds, failure };
}

function readRows(tableFile) {
  if (!fs.existsSync(tableFile)) return { rows: [], malformed: 0 };
  const rows = [];
  let malformed = 0;
  for (const line of fs.readFileSync(tableFile, 'utf8').split('\n')) {
    if (line.trim() === '') continue;
    try {
      const row = JSON.parse(line);
      if (typeof row.figure !== 'string') throw new Error('no figure');
      rows.push(row);
    } catch {
      malformed++;
    }
  }
  return { rows, malformed };
}

function valueText(row) {
  if (typeof row.value !== 'number') return 'n/a';
  const size = Math.abs(row.value);
  const digits = size >= 100 ? row.value.toFixed(0) : size >= 10 ? row.value.toFixed(1) : size >= 1 ? row.value.toFixed(2) : String(Number(row.value.toPrecision(3)));
  return row.unit ? `${digits} ${row.unit}` : digits;
}

function resultText(met) {
  if (met === true) return 'met';
  if (met === false) return 'MISSED';
  return '-';
}

// Lines of a table with columns padded to their widest cell.
function tableLines(header, body) {
  const widths = header.map((cell, i) => Math.max(cell.length, ...body.map((r) => (Array.isArray(r) ? r[i].length : 0))));
  const line = (cells) => cells.map((cell, i) => (i === cells.length - 1 ? cell : cell.padEnd(widths[i]))).join('  ').trimEnd();
  const rule = widths.map((w) => '-'.repeat(w)).join('  ');
  return [line(header), rule, ...body.map((r) => (Array.isArray(r) ? line(r) : r))];
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-'));
  const log = path.join(dir, 'output.log');
  fs.writeFileSync(log, '');
  if (!build()) {
    console.error('bench: the build failed');
    process.exit(1);
  }
  const list = benchmarks(options.only);
  const results = [];
  for (const benchmark of list) {
    process.stderr.write(`bench: ${benchmark.name} ... `);
    const tableFile = path.join(dir, `${benchmark.name}.jsonl`);
    const run = runOne(benchmark, tableFile, log, options.verbose);
    const { rows, malformed } = readRows(tableFile);
    process.stderr.write(`${run.seconds.toFixed(1)} s${run.failure ? `, FAILED: ${run.failure}` : ''}\n`);
    results.push({ benchmark, run, rows, malformed });
  }

  const body = [];
  for (const { benchmark, run, rows, malformed } of results) {
    const notes = [run.failure && `FAILED (${run.failure})`, rows.length === 0 && !run.failure && 'no figures reported', malformed > 0 && `${malformed} unreadable rows`].filter(Boolean);
    body.push(`${benchmark.name} (${run.seconds.toFixed(0)} s)${notes.length ? `: ${notes.join('; ')}` : ''}`);
    for (const row of rows) body.push([`  ${row.figure}`, valueText(row), row.target || '-', resultText(row.met), row.reference || '-']);
  }
  console.log(tableLines(['figure', 'value', 'target', 'result', 'reference'], body).join('\n'));
  const all = results.flatMap((r) => r.rows);
  const count = (met) => all.filter((row) => row.met === met).length;
  const failed = results.filter((r) => r.run.failure);
  console.log(
    `\n${all.length} figures: ${count(true)} met, ${count(false)} missed, ${all.length - count(true) - count(false)} without a target; ` +
      `${failed.length} of ${results.length} benchmarks failed. Output: ${log}`,
  );
  process.exit(failed.length > 0 ? 1 : 0);
}

main();
