'use strict';
// Runs the same eval'd source in `count` worker threads at once and gives
// the first message of each.
const { Worker } = require('node:worker_threads');

function firstMessages(source, count) {
  return Promise.all(
    Array.from(
      { length: count },
      () =>
        new Promise((resolve, reject) => {
          const worker = new Worker(source, { eval: true });
          worker.once('message', resolve);
          worker.once('error', reject);
        }),
    ),
  );
}

module.exports = { firstMessages };
