'use strict';
// Configures and builds the engine, the module and the tests with CMake.
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { missingDebianPackages, missingPackagesLine } = require('./debian-packages');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) {
    console.error(`orvane build: cannot run ${command}: ${result.error.message}`);
    process.exit(1);
  }
  if (result.status !== 0) process.exit(result.status ?? 1);
}

// A missing package is one clear line, not a CMake trace.
const missing = missingDebianPackages();
if (missing.length > 0) {
  console.error(missingPackagesLine(missing));
  process.exit(1);
}

run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release']);
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));
run('cmake', ['--build', buildDir, '--parallel', jobs]);
