'use strict';
// `npm pack` runs this first (prepack). The package carries its bundled
// dependencies from this folder's node_modules, and npm silently leaves out
// one that is not installed there, which makes a package whose install
// script cannot build: stop with one line instead.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { bundleDependencies = [] } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const missing = bundleDependencies.filter((name) => !fs.existsSync(path.join(root, 'node_modules', name, 'package.json')));
if (missing.length > 0) {
  console.error(`orvane pack: ${missing.join(', ')} not installed in node_modules, so the package would not carry it: run npm ci first`);
  process.exit(1);
}
