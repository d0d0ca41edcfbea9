'use strict';
// The binding test files (bindings/node/test/**/*.test.js), in a fixed order,
// and the environment they run in.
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

// The environment the binding tests run in: the virtual audio system, even
// on a desktop whose sound server would otherwise be chosen. The tests of the
// sound-server system start servers of their own and set their children's.
function bindingTestEnv(env = process.env) {
  return { ...env, ORVANE_AUDIO_SYSTEM: 'virtual' };
}

module.exports = { bindingTestFiles, bindingTestEnv };
