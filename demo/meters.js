'use strict';
// One line per chunk: the audio time, a level bar and a voice-activity bar.

const WIDTH = 24;

function bar(fraction) {
  const filled = Math.round(Math.min(Math.max(fraction, 0), 1) * WIDTH);
  return '█'.repeat(filled) + '·'.repeat(WIDTH - filled);
}

// Peak of int16 samples, 0 to 1.
function peak(chunk) {
  let highest = 0;
  for (let i = 0; i + 1 < chunk.length; i += 2) highest = Math.max(highest, Math.abs(chunk.readInt16LE(i)));
  return highest / 32768;
}

function chunkLine(seconds, chunk, probability) {
  const time = `${seconds.toFixed(1).padStart(5)} s`;
  const level = `level ${bar(peak(chunk))}`;
  const vad = probability === undefined ? '' : `  speech ${bar(probability)} ${probability.toFixed(2)}`;
  return `${time}  ${level}${vad}`;
}

module.exports = { chunkLine };
