'use strict';
// Runs the engine tests (ctest) and then the binding tests (node --test).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) throw result.error;
  return result.status ?? 1;
}

function testFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return testFiles(full);
    return entry.name.endsWith('.test.js') ? [full] : [];
  }).sort();
}

const engine = run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure', '--parallel', jobs]);
const binding = run(process.execPath, ['--test', ...testFiles(path.join(root, 'bindings/node/test'))]);
process.exit(engine !== 0 ? engine : binding);
