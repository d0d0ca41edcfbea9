'use strict';
// Configures and builds with CMake: the module alone by default (what
// `npm install` needs), the engine tests with --tests, the benchmarks with
// --bench. --quiet prints nothing unless the build fails, so that `npm start`
// on a built tree shows only the demo.
// It runs at install time on every Node release that the package admits, so it
// keeps to the syntax and module names of the oldest of them (no `node:`
// prefix, no `?.` or `??`).
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { packageList, missingDebianPackages, missingPackagesLine } = require('./debian-packages');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const usage = 'usage: node scripts/build.js [--tests] [--bench] [--quiet]';

function parseFlags(args) {
  const flags = { tests: false, bench: false, quiet: false };
  for (const arg of args) {
    const name = arg.replace(/^--/, '');
    if (!arg.startsWith('--') || !(name in flags)) {
      console.error(`orvane build: unknown argument ${arg}\n${usage}`);
      process.exit(1);
    }
    flags[name] = true;
  }
  return flags;
}

function run(command, args, quiet) {
  const result = spawnSync(command, args, {
    cwd: root,
    stdio: quiet ? 'pipe' : 'inherit',
    encoding: 'utf8',
    maxBuffer: 256 * 1024 * 1024,
  });
  if (result.error) {
    console.error(`orvane build: cannot run ${command}: ${result.error.message}`);
    process.exit(1);
  }
  if (result.status !== 0) {
    if (quiet) process.stderr.write(result.stdout + result.stderr);
    process.exit(result.status === null ? 1 : result.status);
  }
}

// The cached value of a CMake variable, or null when the tree is not
// configured or has no such entry.
function cachedValue(cache, name) {
  if (cache === null) return null;
  const match = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
  return match ? match[1] : null;
}

function cachedOption(cache, name) {
  const value = cachedValue(cache, name);
  return value === null ? null : /^(ON|TRUE|1|YES)$/i.test(value);
}

// The Node-API headers, found as Node finds a module from this package's
// folder, wherever npm put node-api-headers: inside this package or in a
// node_modules folder above it.
function nodeApiHeaders() {
  try {
    return path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })), 'include');
  } catch {
    console.error(`orvane build: the npm package node-api-headers is not installed where ${root} can load it: run npm install first`);
    process.exit(1);
  }
}

const flags = parseFlags(process.argv.slice(2));

// A missing package is one clear line, not a CMake trace.
const packages = packageList('module').concat(flags.tests || flags.bench ? packageList('test') : []);
const missing = missingDebianPackages(packages);
if (missing.length > 0) {
  console.error(missingPackagesLine(missing));
  process.exit(1);
}

// Options asked for are switched on; the others keep what the tree has, so
// that a plain build after `npm test` keeps the tests configured. A fresh
// tree starts with the module alone.
const cacheFile = path.join(buildDir, 'CMakeCache.txt');
const cache = fs.existsSync(cacheFile) ? fs.readFileSync(cacheFile, 'utf8') : null;
const options = { ORVANE_TESTS: flags.tests, ORVANE_BENCHMARKS: flags.bench };
const settings = [];
for (const name of Object.keys(options)) {
  const cached = cachedOption(cache, name);
  if (cached === null || (options[name] && !cached)) settings.push(`-D${name}=${options[name] ? 'ON' : 'OFF'}`);
}
const headers = nodeApiHeaders();
if (cachedValue(cache, 'ORVANE_NODE_API_HEADERS') !== headers) settings.push(`-DORVANE_NODE_API_HEADERS:PATH=${headers}`);
// An up-to-date tree needs no configure step: the build runs CMake again
// itself when a CMakeLists.txt changes.
if (cache === null || settings.length > 0) {
  run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release'].concat(settings), flags.quiet);
}

const targets = ['orvane_node'];
if (flags.tests) targets.push('orvane_engine_tests');
if (flags.bench) targets.push('orvane_benchmarks');
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));
run('cmake', ['--build', buildDir, '--parallel', jobs, '--target'].concat(targets), flags.quiet);
