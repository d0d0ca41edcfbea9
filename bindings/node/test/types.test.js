'use strict';
// index.d.ts: a usage file must compile in strict mode, and the declared
// members and object keys must be exactly those the loaded module has.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../../..');
const indexPath = path.join(root, 'index.js');
const usagePath = path.join(__dirname, 'types/usage.ts');
const tscPath = path.join(path.dirname(require.resolve('typescript/package.json', { paths: [root] })), 'bin/tsc');

process.env.ORVANE_VIRTUAL_AUDIO = JSON.stringify({
  devices: [
    { uid: 'mic', input: { channels: 1, format: 'float32' } },
    { uid: 'speaker', output: { channels: 2, format: 'float32' } },
  ],
});
const orvane = require(indexPath);

// Own keys of a function itself; native functions also carry arguments and caller.
const functionOwnKeys = new Set(['length', 'name', 'prototype', 'arguments', 'caller']);
const staticNames = (cls) => Object.getOwnPropertyNames(cls).filter((name) => !functionOwnKeys.has(name));
const memberNames = (cls) => Object.getOwnPropertyNames(cls.prototype).filter((name) => name !== 'constructor');
const union = (names) => (names.length === 0 ? 'never' : names.map((name) => JSON.stringify(name)).join(' | '));

// A TypeScript file asserting that each declared key set equals the runtime one.
function runtimeShapeSource() {
  const { OrvaneBridge, OrvaneOutputBridge } = orvane;
  const checks = [
    ['typeof orvane', Object.keys(orvane)],
    ['Exclude<keyof typeof orvane.OrvaneBridge, "prototype">', staticNames(OrvaneBridge)],
    ['keyof orvane.OrvaneBridge', memberNames(OrvaneBridge)],
    ['Exclude<keyof typeof orvane.OrvaneOutputBridge, "prototype">', staticNames(OrvaneOutputBridge)],
    ['keyof orvane.OrvaneOutputBridge', memberNames(OrvaneOutputBridge)],
    ['keyof orvane.InputDevice', Object.keys(OrvaneBridge.devices()[0])],
    ['keyof orvane.OutputDevice', Object.keys(OrvaneOutputBridge.devices()[0])],
    ['keyof orvane.VersionInfo', Object.keys(OrvaneBridge.version())],
  ];
  const lines = checks.map(([declared, names], i) => {
    const keys = declared === 'typeof orvane' ? `keyof ${declared}` : declared;
    return `const check${i}: Same<${keys}, ${union(names)}> = true;`;
  });
  return [
    `import * as orvane from ${JSON.stringify(indexPath)};`,
    // A mismatch shows up as a diagnostic naming the keys on either side.
    'type Diff<Declared, Runtime> = { declaredOnly: Exclude<Declared, Runtime>; runtimeOnly: Exclude<Runtime, Declared> };',
    'type Same<D, R> = [D] extends [R] ? ([R] extends [D] ? true : Diff<D, R>) : Diff<D, R>;',
    ...lines,
    `export const checks = [${checks.map((_, i) => `check${i}`).join(', ')}];`,
  ].join('\n');
}

test('index.d.ts compiles a usage file and matches the module in strict mode', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-types-'));
  try {
    const shapePath = path.join(dir, 'runtime_shape.cts');
    fs.writeFileSync(shapePath, runtimeShapeSource());
    const args = [
      tscPath,
      '--strict',
      '--exactOptionalPropertyTypes',
      '--noEmit',
      '--pretty',
      'false',
      '--module',
      'nodenext',
      '--target',
      'es2022',
      '--types',
      'node',
      usagePath,
      shapePath,
    ];
    const result = spawnSync(process.execPath, args, { cwd: root, encoding: 'utf8' });
    assert.equal(result.error, undefined);
    assert.equal(`${result.stdout}${result.stderr}`, '');
    assert.equal(result.status, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
