'use strict';
// The demo on the virtual devices: what the module can do so far.
const { OrvaneBridge, OrvaneOutputBridge } = require('..');

console.log('orvane', OrvaneBridge.version());
for (const [label, cls] of [['input', OrvaneBridge], ['output', OrvaneOutputBridge]]) {
  try {
    console.log(`${label} devices`, cls.devices());
  } catch (error) {
    console.log(`${label} devices: ${error.message}`);
  }
}
