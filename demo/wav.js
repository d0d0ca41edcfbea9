'use strict';
// The number of samples in a WAV file: its data chunk's bytes over the bytes
// of one sample.
const fs = require('node:fs');

function wavSampleCount(file) {
  const bytes = fs.readFileSync(file);
  let bitsPerSample = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') bitsPerSample = bytes.readUInt16LE(at + 22);
    if (id === 'data') return Math.floor(Math.min(size, bytes.length - at - 8) / (bitsPerSample / 8));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} holds no audio`);
}

module.exports = { wavSampleCount };
