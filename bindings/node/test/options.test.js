'use strict';
// Reading the options objects: conversion failures, their statuses and field
// suffixes, the order of reading, and exceptions that reach JavaScript as
// they were thrown.
const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneBridge, OrvaneOutputBridge } = require('../../../index.js');

const cyclic = {};
cyclic.self = cyclic;

// [description, options, code, message] for the capture reader.
const captureFailures = [
  ['null sampleRate', { sampleRate: null }, 'NumberExpected', /`Null`.* on OrvaneOptions\.sampleRate$/],
  ['numeric string sampleRate', { sampleRate: '16000' }, 'NumberExpected', /`String`.* on OrvaneOptions\.sampleRate$/],
  ['BigInt channels', { channels: 2n }, 'NumberExpected', /`BigInt`.* on OrvaneOptions\.channels$/],
  ['boolean framesPerBuffer', { framesPerBuffer: true }, 'NumberExpected', / on OrvaneOptions\.framesPerBuffer$/],
  ['number format', { format: 5 }, 'StringExpected', /`Number 5 `.* on OrvaneOptions\.format$/],
  ['null format', { format: null }, 'StringExpected', /`Null`.* on OrvaneOptions\.format$/],
  ['array format', { format: ['int16'] }, 'StringExpected', /`Object \["int16"\]`/],
  ['named function format', { format: function f() {} }, 'StringExpected', /`function f\(\.\.\) `/],
  ['BigInt vadMode', { vadMode: 12n }, 'StringExpected', /`BigInt 12 `.* on OrvaneOptions\.vadMode$/],
  ['symbol modelPath', { modelPath: Symbol('m') }, 'StringExpected', /`Symbol`.* on OrvaneOptions\.modelPath$/],
  ['object ortLibraryPath', { ortLibraryPath: { a: 1 } }, 'StringExpected', /`Object \{"a":1\}`.* on OrvaneOptions\.ortLibraryPath$/],
  ['NaN device', { device: NaN }, 'InvalidArg', / on OrvaneOptions\.device$/],
  ['Infinity device', { device: -Infinity }, 'InvalidArg', / on OrvaneOptions\.device$/],
  ['symbol device', { device: Symbol('d') }, 'InvalidArg', / on OrvaneOptions\.device$/],
  ['device with a method', { device: { id: 'x', pick() {} } }, 'InvalidArg', / on OrvaneOptions\.device$/],
  ['device array holding undefined', { device: [undefined] }, 'InvalidArg', / on OrvaneOptions\.device$/],
  // eslint-disable-next-line no-sparse-arrays
  ['device array with a hole', { device: [1, , 2] }, 'InvalidArg', / on OrvaneOptions\.device$/],
  ['nested non-finite device', { device: { id: 'x', n: [Infinity] } }, 'InvalidArg', / on OrvaneOptions\.device$/],
];

test('capture reader failures', () => {
  for (const [description, options, code, message] of captureFailures) {
    assert.throws(() => new OrvaneBridge(options), { code, message }, description);
  }
});

test('playback reader failures carry the playback suffix', () => {
  const cases = [
    [{ sampleRate: null }, 'NumberExpected', / on OrvaneOutputOptions\.sampleRate$/],
    [{ channels: 'two' }, 'NumberExpected', / on OrvaneOutputOptions\.channels$/],
    [{ format: 5 }, 'StringExpected', /`Number 5 ` .* on OrvaneOutputOptions\.format$/],
    [{ device: NaN }, 'InvalidArg', / on OrvaneOutputOptions\.device$/],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => new OrvaneOutputBridge(options), { code, message });
  }
});

test('an anonymous function is described as anonymous', () => {
  const options = { format: null };
  options.format = (() => () => {})();
  assert.equal(options.format.name, '');
  assert.throws(() => new OrvaneBridge(options), { message: /`function anonymous\(\.\.\) `/ });
});

test('fields are read in order and the first failure ends the reading', () => {
  const read = [];
  const options = {
    get sampleRate() { read.push('sampleRate'); return 'fast'; },
    get channels() { read.push('channels'); return 'two'; },
  };
  assert.throws(() => new OrvaneBridge(options), { code: 'NumberExpected', message: / on OrvaneOptions\.sampleRate$/ });
  assert.deepEqual(read, ['sampleRate']);
});

test('every capture field is read once, in record order', () => {
  const touched = [];
  const options = new Proxy({}, { get(target, key) { touched.push(key); return undefined; } });
  try {
    new OrvaneBridge(options);
  } catch {
    // Opening may fail on the default device; only the reads matter here.
  }
  assert.deepEqual(touched, ['sampleRate', 'channels', 'framesPerBuffer', 'format', 'device', 'vadMode', 'modelPath', 'ortLibraryPath']);
});

test('playback options never read the capture-only fields', () => {
  const touched = [];
  const options = new Proxy({ format: 5 }, {
    get(target, key) { touched.push(key); return target[key]; },
  });
  assert.throws(() => new OrvaneOutputBridge(options), { code: 'StringExpected' });
  assert.deepEqual(touched, ['sampleRate', 'channels', 'format']);
});

test('exceptions thrown by JavaScript during the read reach the caller unchanged', () => {
  const thrown = new RangeError('getter says no');
  let formatRead = false;
  const options = {
    get framesPerBuffer() { throw thrown; },
    get format() { formatRead = true; return 'int16'; },
  };
  assert.throws(() => new OrvaneBridge(options), (error) => error === thrown);
  assert.equal(formatRead, false);

  // JSON.stringify's own TypeError, raised while describing a bad text value.
  assert.throws(() => new OrvaneBridge({ format: cyclic }), (error) => error instanceof TypeError && /circular/i.test(error.message));
  assert.throws(() => new OrvaneOutputBridge({ format: { big: 1n } }), (error) => error instanceof TypeError && /BigInt/.test(error.message));

  // A throwing proxy trap is just another pending exception.
  const trap = new Proxy({}, { get() { throw thrown; } });
  assert.throws(() => new OrvaneOutputBridge(trap), (error) => error === thrown);
});
