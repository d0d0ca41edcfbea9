'use strict';
// Feeds the constructors and openAsync of both classes generated options
// objects, in a process of its own so that a crash is a failed exit.
// Usage: random_options.js SEED COUNT [worker]; with `worker` the calls run
// in a worker thread with a 1 MiB stack. Prints one JSON line: the counts of
// each outcome, or the first call whose outcome is not allowed with the
// options that led to it (and exits 1).
const { inspect } = require('node:util');
const { OrvaneBridge, OrvaneOutputBridge } = require('../../../../index.js');

const { Worker, isMainThread, workerData } = require('node:worker_threads');

const [seed, count, where] = isMainThread ? process.argv.slice(2) : workerData;

// mulberry32: small, seedable, the same sequence on every run.
let state = Number(seed) >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (items) => items[below(items.length)];

// What generated getters, traps and toJSON methods throw: the caller must
// receive this very value.
class GeneratedThrow extends Error {}
const thrower = () => {
  throw new GeneratedThrow('generated');
};

const statusNames = new Set([
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected',
  'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
  'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull',
  'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
  'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed', 'Unknown',
]);

const fieldNames = [
  'sampleRate', 'channels', 'framesPerBuffer', 'format', 'device', 'vadMode', 'modelPath',
  'ortLibraryPath', 'id', 'other',
];

const numbers = [
  0, -0, 1, -1, 0.5, 16000, 48000, 2 ** 31, 2 ** 32, 2 ** 32 - 1, -(2 ** 31), -(2 ** 31) - 1,
  2 ** 53, Number.MAX_VALUE, Number.MIN_VALUE, Number.EPSILON, NaN, Infinity, -Infinity, 1e308, -1e308,
];
const bigints = [0n, 2n, -1n, 2n ** 63n, -(2n ** 63n), -(2n ** 63n) - 1n, 2n ** 64n, -(2n ** 200n)];
const strings = [
  '', 'int16', 'float32', 'silero', 'Virtual', 'virtual-microphone', 'coreaudio:virtual-speaker',
  'é', '\u{1F600}', '\ud800', 'a\0b', '/nonexistent/libonnxruntime.so',
];

function longString() {
  return pick(['a', 'é', '\u{1F600}', '\ud800']).repeat(1 + below(200000));
}

function nested(depth, inner) {
  let value = inner;
  for (let i = 0; i < depth; i++) value = random() < 0.5 ? [value] : { id: 'x', inner: value };
  return value;
}

function cyclic() {
  const value = random() < 0.5 ? [] : { id: 'x' };
  if (Array.isArray(value)) value.push(1, value);
  else value.self = value;
  return random() < 0.5 ? value : { wrapper: [value] };
}

function withGetter(inner) {
  const object = {};
  Object.defineProperty(object, pick(fieldNames), { get: random() < 0.5 ? thrower : () => inner, enumerable: true });
  return object;
}

function proxy(inner) {
  const traps = {};
  for (const trap of ['get', 'has', 'ownKeys', 'getOwnPropertyDescriptor']) {
    if (random() < 0.3) traps[trap] = thrower;
  }
  if (random() < 0.3) traps.get = () => value(2);
  // Over a plain object or array only: built-ins such as Date throw when
  // their methods see a proxy, which would be our own fault, not the value's.
  const plain = Array.isArray(inner) || (typeof inner === 'object' && inner !== null && Object.getPrototypeOf(inner) === Object.prototype);
  return new Proxy(plain ? inner : {}, traps);
}

// One JavaScript value of any kind, containers at most `depth` levels down
// before the deep and cyclic makers take over.
function value(depth) {
  const kinds = [
    () => undefined,
    () => null,
    () => random() < 0.5,
    () => pick(numbers),
    () => (random() - 0.5) * 10 ** below(40),
    () => pick(bigints),
    () => pick(strings),
    longString,
    () => Symbol('generated'),
    () => function generated() {},
    () => () => {},
    () => new Date(0),
    () => new Map([[1, 2]]),
    () => Buffer.from('abc'),
    () => new Float32Array(3),
    () => ({ toJSON: thrower }),
    () => ({ id: random() < 0.7 ? pick(strings) : value(depth - 1) }),
    () => nested(pick([1, 999, 1000, 1001, 1100]), value(0)),
    cyclic,
    () => withGetter(value(depth - 1)),
    () => proxy(value(depth - 1)),
    () => Array.from({ length: below(4) }, () => value(depth - 1)),
    () => Object.fromEntries(Array.from({ length: below(4) }, () => [pick(fieldNames), value(depth - 1)])),
    () => [, 1],
    () => Object.create({ id: pick(strings) }),
  ];
  const usable = depth > 0 ? kinds : kinds.slice(0, 16);
  return pick(usable)();
}

// Values each field accepts, so that the reading often gets past the
// earlier fields to the later ones.
const plausible = {
  sampleRate: () => pick([16000, 44100, 48000]),
  channels: () => pick([1, 2]),
  framesPerBuffer: () => pick([256, 1600]),
  format: () => pick(['int16', 'float32']),
  device: () => value(3),
};

function options() {
  if (random() < 0.1) return value(2);
  const object = {};
  for (const name of fieldNames) {
    if (random() < 0.4) object[name] = plausible[name] && random() < 0.7 ? plausible[name]() : value(2);
  }
  if (random() < 0.15) Object.defineProperty(object, pick(fieldNames), { get: thrower, enumerable: true });
  return random() < 0.1 ? proxy(object) : object;
}

// Allowed: an instance, an Error whose code is a status name, a value the
// generated code threw, or what JSON.stringify throws (a cyclic value, a
// BigInt, a proxy's odd answer) while a text field's value is described.
function judge(outcome, cls) {
  if (outcome.ok) return outcome.value instanceof cls ? 'constructed' : 'not an instance';
  const error = outcome.error;
  if (error instanceof GeneratedThrow) return 'generated throw';
  const thrownBy = error instanceof Error ? error.stack.split('\n').find((line) => /^\s+at /.test(line)) : '';
  if (/^\s+at JSON\.stringify /.test(thrownBy ?? '')) return 'stringify';
  if (error instanceof Error && statusNames.has(error.code)) return `code ${error.code}`;
  return 'not allowed';
}

const describe = (outcome) =>
  outcome.ok
    ? String(outcome.value)
    : `${outcome.error?.constructor?.name} code=${outcome.error?.code} ${String(outcome.error?.message).slice(0, 300)}`;

const attempt = (fn) => {
  try {
    return { ok: true, value: fn() };
  } catch (error) {
    return { ok: false, error };
  }
};

const calls = [
  ['new OrvaneBridge', OrvaneBridge, (o) => new OrvaneBridge(o)],
  ['new OrvaneOutputBridge', OrvaneOutputBridge, (o) => new OrvaneOutputBridge(o)],
  ['OrvaneBridge.openAsync', OrvaneBridge, (o) => OrvaneBridge.openAsync(o)],
  ['OrvaneOutputBridge.openAsync', OrvaneOutputBridge, (o) => OrvaneOutputBridge.openAsync(o)],
];

async function main() {
  const tally = {};
  for (let i = 0; i < Number(count); i++) {
    const call = calls[i % calls.length];
    const [name, cls, fn] = call;
    const generated = options();
    let outcome = attempt(() => fn(generated));
    if (outcome.ok && outcome.value instanceof Promise) {
      outcome = await outcome.value.then(
        (instance) => ({ ok: true, value: instance }),
        (error) => ({ ok: false, error }),
      );
    }
    const verdict = judge(outcome, cls);
    if (verdict === 'not allowed' || verdict === 'not an instance') {
      const shown = inspect(generated, { depth: 4, maxStringLength: 40, showProxy: true });
      const stack = outcome.error?.stack?.split('\n').slice(0, 4).join(' | ');
      process.stdout.write(`${JSON.stringify({ failure: { call: name, index: i, outcome: describe(outcome), options: shown, stack } })}\n`);
      process.exit(1);
    }
    tally[verdict] = (tally[verdict] ?? 0) + 1;
  }
  process.stdout.write(`${JSON.stringify({ tally })}\n`);
}

if (isMainThread && where === 'worker') {
  const worker = new Worker(__filename, { workerData: [seed, count], resourceLimits: { stackSizeMb: 1 } });
  worker.once('exit', (code) => {
    process.exitCode = code;
  });
} else {
  main();
}
