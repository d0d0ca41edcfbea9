'use strict';
// Inputs at the limits: values too deep to read, and reasons too long for the
// host to make into a string. Each must end in an Error, never a crash or a
// half-made object.
const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneBridge, OrvaneOutputBridge } = require('../../../index.js');

const tooDeep = { code: 'InvalidArg', message: /nested more than 1000 levels deep.* on OrvaneOptions\.device$/ };

test('cyclic and very deep device values are refused', () => {
  const cyclicObject = { id: 'x' };
  cyclicObject.self = cyclicObject;
  const cyclicArray = [];
  cyclicArray.push(cyclicArray);
  let deepObject = { id: 'x' };
  for (let i = 0; i < 20000; i++) deepObject = { id: 'x', inner: deepObject };
  let deepArray = [];
  for (let i = 0; i < 20000; i++) deepArray = [deepArray];
  for (const device of [cyclicObject, cyclicArray, deepObject, deepArray]) {
    assert.throws(() => new OrvaneBridge({ device }), tooDeep);
  }
  assert.throws(() => new OrvaneOutputBridge({ device: cyclicArray }), {
    code: 'InvalidArg',
    message: / on OrvaneOutputOptions\.device$/,
  });

  // Nesting within the limit is read (and then judged by the device rules).
  let fine = { id: 'coreaudio:nothing' };
  for (let i = 0; i < 990; i++) fine = { id: 'coreaudio:nothing', inner: fine };
  assert.throws(() => new OrvaneBridge({ device: fine }), { message: 'No microphone found matching "coreaudio:nothing"' });
});

test('a reason longer than the longest string still throws, shortened', () => {
  // The description holds the whole text, so the reason outgrows what the
  // host can make into a string.
  const huge = 'a'.repeat(2 ** 29 - 28);
  assert.throws(() => new OrvaneOutputBridge({ format: [huge] }), (error) => {
    assert.equal(error.code, 'StringExpected');
    assert.ok(error.message.startsWith('Failed to convert JavaScript value `Object ["aaa'));
    assert.ok(error.message.endsWith(' on OrvaneOutputOptions.format'));
    assert.ok(error.message.length < 4096);
    return true;
  });
});
