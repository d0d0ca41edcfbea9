'use strict';
// Child processes of the tests on a machine that may be busy, and may run
// them under the sanitizers (scripts/test-asan.js preloads their runtime,
// and every child inherits it).
const os = require('node:os');

const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
const sanitized = /lib[at]san\b/.test(process.env.LD_PRELOAD ?? '');

// How long a child may run before it is taken for hung: `ms` as it is, five
// times that under a sanitizer, where a child runs several times slower.
const childTimeoutMs = (ms) => (sanitized ? 5 * ms : ms);

// Runs start(0) … start(count - 1), at most one per core at once, and
// resolves with their results in order. After a rejection no more start; it
// rejects once those running have settled, so that no child outlives it.
async function limited(count, start, most = cores) {
  const results = new Array(count);
  let next = 0;
  let failed = false;
  const lane = async () => {
    while (next < count && !failed) {
      const index = next++;
      try {
        results[index] = await start(index);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  const lanes = await Promise.allSettled(Array.from({ length: Math.min(most, count) }, lane));
  const rejected = lanes.find((lane) => lane.status === 'rejected');
  if (rejected) throw rejected.reason;
  return results;
}

// The environment of a child that tests how a process ends. Its leak check
// would only list what Node, V8 and ONNX Runtime leave at exit, and it takes
// seconds per child; the other sanitizer options stay as they are.
function withoutLeakCheck(env = process.env) {
  if (env.ASAN_OPTIONS === undefined) return env;
  const kept = env.ASAN_OPTIONS.split(':').filter((option) => option !== '' && !option.startsWith('detect_leaks='));
  return { ...env, ASAN_OPTIONS: [...kept, 'detect_leaks=0'].join(':') };
}

module.exports = { childTimeoutMs, limited, withoutLeakCheck, sanitized };
