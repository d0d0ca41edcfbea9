'use strict';
// The binding test files (bindings/node/test/**/*.test.js), in a fixed order.
const fs = require('node:fs');
const path = require('node:path');

const testDir = path.resolve(__dirname, '../bindings/node/test');

function bindingTestFiles(dir = testDir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return bindingTestFiles(full);
    return entry.name.endsWith('.test.js') ? [full] : [];
  }).sort();
}

module.exports = { bindingTestFiles };
