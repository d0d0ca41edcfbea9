'use strict';
// Builds support/host_seams.cpp, the library a child node preloads to count
// V8's handles at the module's napi_call_function, or to answer like a host
// whose environment is ending, and gives the environment that preloads it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../../../..');

// Built with the system compiler, outside any sanitizer the tests run under;
// removed when the process exits.
function buildHostSeams() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-host-seams-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const library = path.join(dir, 'host_seams.so');
  const { LD_PRELOAD, ...env } = process.env;
  const built = spawnSync(process.env.CXX || 'c++', [
    '-std=c++20', '-O1', '-shared', '-fPIC',
    '-I', path.join(root, 'node_modules/node-api-headers/include'),
    '-o', library, path.join(__dirname, 'host_seams.cpp'),
  ], { env, encoding: 'utf8' });
  assert.equal(built.status, 0, `building the host seams failed: ${built.error ?? built.stderr}`);
  return library;
}

// `env` with `library` preloaded after whatever it preloads already (a
// sanitizer's runtime must come first).
const preloading = (library, env = process.env) => ({
  ...env,
  LD_PRELOAD: [env.LD_PRELOAD, library].filter(Boolean).join(' '),
});

module.exports = { buildHostSeams, preloading };
