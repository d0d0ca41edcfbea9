'use strict';
// Runs the engine tests (ctest) and then the binding tests (node --test).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bindingTestFiles, bindingTestEnv } = require('./binding-tests');

const root = path.resolve(__dirname, '..');
const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));

function run(command, args, env = process.env) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit', env });
  if (result.error) throw result.error;
  return result.status ?? 1;
}

// The engine tests write their files under TEST_TMPDIR; a folder of this run's
// own keeps runs from other checkouts from overwriting them.
const engineTmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-engine-tests-'));
const engine = run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure', '--parallel', jobs],
  { ...process.env, TEST_TMPDIR: engineTmp });
fs.rmSync(engineTmp, { recursive: true, force: true });
const binding = run(process.execPath, ['--test', ...bindingTestFiles()], bindingTestEnv());
process.exit(engine !== 0 ? engine : binding);
