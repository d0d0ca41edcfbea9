'use strict';
// The helpers that keep the tests' child processes within the machine's
// cores and give those that test how a process ends no leak check.
const test = require('node:test');
const assert = require('node:assert/strict');
const { limited, withoutLeakCheck } = require('./support/children.js');

const turns = async (count) => {
  for (let i = 0; i < count; i++) await new Promise(setImmediate);
};

test('limited() runs at most its limit at once and gives the results in call order', async () => {
  let running = 0;
  let peak = 0;
  // Later tasks end sooner, so that they finish out of order.
  const results = await limited(
    10,
    async (i) => {
      running++;
      peak = Math.max(peak, running);
      await turns(10 - i);
      running--;
      return i * i;
    },
    3,
  );
  assert.equal(peak, 3);
  assert.deepEqual(results, [0, 1, 4, 9, 16, 25, 36, 49, 64, 81]);
  assert.deepEqual(await limited(0, () => assert.fail('started')), []);
});

test('after a rejection limited() starts nothing more and rejects once the running tasks end', async () => {
  const started = [];
  let ended = 0;
  const failure = new Error('child 1 failed');
  await assert.rejects(
    limited(
      10,
      async (i) => {
        started.push(i);
        if (i === 1) throw failure;
        await turns(3);
        ended++;
      },
      3,
    ),
    failure,
  );
  assert.deepEqual(started, [0, 1, 2]);
  assert.equal(ended, 2);
});

test('withoutLeakCheck() turns the leak check off and keeps the other sanitizer options', () => {
  const env = { PATH: '/bin', ASAN_OPTIONS: 'detect_leaks=1:allow_user_segv_handler=1:log_path=/tmp/x/asan' };
  assert.deepEqual(withoutLeakCheck(env), {
    PATH: '/bin',
    ASAN_OPTIONS: 'allow_user_segv_handler=1:log_path=/tmp/x/asan:detect_leaks=0',
  });
  assert.equal(env.ASAN_OPTIONS, 'detect_leaks=1:allow_user_segv_handler=1:log_path=/tmp/x/asan');
  const plain = { PATH: '/bin' };
  assert.equal(withoutLeakCheck(plain), plain);
});
