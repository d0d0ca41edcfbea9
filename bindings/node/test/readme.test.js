'use strict';
// The README's examples as a project would run them: each `js` block is a
// program in a folder of its own whose node_modules holds only the module
// and the two packages that "silero" needs, run from another folder, on the
// virtual default devices. Each `json` block is a scenario that must load.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { limited } = require('./support/children.js');

const root = path.resolve(__dirname, '../../..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

function blocks(language) {
  const fence = new RegExp('^```' + language + '\\n([\\s\\S]*?)^```$', 'gm');
  return [...readme.matchAll(fence)].map((match) => match[1]);
}

// A project folder: node_modules/orvane is this checkout, and the model and
// runtime packages are the ones installed here.
function project() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-'));
  const modules = path.join(dir, 'node_modules');
  fs.mkdirSync(path.join(modules, '@ricky0123'), { recursive: true });
  fs.symlinkSync(root, path.join(modules, 'orvane'), 'dir');
  for (const name of ['@ricky0123/vad-web', 'onnxruntime-node']) {
    const installed = path.dirname(require.resolve(`${name}/package.json`, { paths: [root] }));
    fs.symlinkSync(installed, path.join(modules, name), 'dir');
  }
  return dir;
}

// Runs `file` with the working directory elsewhere, without the variables
// that would point the module at other devices or another runtime.
function run(args, cwd, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  if (!('ORVANE_VIRTUAL_AUDIO' in extraEnv)) delete env.ORVANE_VIRTUAL_AUDIO;
  delete env.ORT_DYLIB_PATH;
  delete env.NODE_PATH;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => (stderr += data));
    child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

test('every JavaScript example of the README runs as written from another folder', async (t) => {
  const examples = blocks('js');
  assert.ok(examples.length > 0, 'the README has js examples');
  const dir = project();
  const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-cwd-'));
  t.after(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(elsewhere, { recursive: true, force: true });
  });
  const runs = await limited(examples.length, (i) => {
    const file = path.join(dir, `example-${i + 1}.js`);
    fs.writeFileSync(file, examples[i]);
    return run([file], elsewhere);
  });
  for (const [i, result] of runs.entries()) {
    const which = `example ${i + 1}:\n${examples[i]}`;
    assert.equal(result.signal, null, which);
    assert.equal(result.stderr, '', which);
    assert.equal(result.code, 0, which);
  }
});

test('every scenario of the README loads, from a file and inline', async (t) => {
  const scenarios = blocks('json');
  assert.ok(scenarios.length > 0, 'the README has a scenario');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-readme-scenario-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const list = `
    const { OrvaneBridge, OrvaneOutputBridge } = require(${JSON.stringify(root)});
    console.log(JSON.stringify([OrvaneBridge.devices().length, OrvaneOutputBridge.devices().length]));
  `;
  for (const [i, text] of scenarios.entries()) {
    const declared = JSON.parse(text).devices;
    const expected = JSON.stringify([declared.filter((d) => d.input).length, declared.filter((d) => d.output).length]);
    const file = path.join(dir, `scenario-${i + 1}.json`);
    fs.writeFileSync(file, text);
    for (const value of [file, text]) {
      const result = await run(['-e', list], dir, { ORVANE_VIRTUAL_AUDIO: value });
      assert.equal(result.stderr, '', text);
      assert.equal(result.stdout.trim(), expected, text);
    }
  }
});
