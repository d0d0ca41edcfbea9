'use strict';
// Runs the engine tests (ctest) and then the binding tests (node --test).
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { bindingTestFiles } = require('./binding-tests');

const root = path.resolve(__dirname, '..');
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) throw result.error;
  return result.status ?? 1;
}

const engine = run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure', '--parallel', jobs]);
const binding = run(process.execPath, ['--test', ...bindingTestFiles()]);
process.exit(engine !== 0 ? engine : binding);
