'use strict';
// The samples the playback soak writes, and the reading of a speaker's
// record back into them. Sample i of the written stream holds
// (i % PERIOD) + 1, never 0, so the silence of underruns can be told apart,
// and PERIOD is odd, so no stereo chunk shorter than 2 x PERIOD samples
// repeats the samples that a chunk in its place would hold.
const PERIOD = 32767;
const MAX_CHUNK_SAMPLES = 48000;

// Every chunk is a view of one pool, from the sample position it starts at.
const pool = new Int16Array(PERIOD + MAX_CHUNK_SAMPLES);
for (let k = 0; k < pool.length; k++) pool[k] = (k % PERIOD) + 1;
const chunkAt = (position, samples) =>
  Buffer.from(pool.buffer, 2 * (position % PERIOD), 2 * samples);

// A stream's record read back as chunks. Overlapping writeAsync calls may
// enter the queue in any order, so chunks are found by their samples: each
// must appear whole, once, with nothing else but silence between them, and
// chunks of a later epoch (writes made after every earlier one was queued)
// never before those of an earlier one. Only the last chunk may be cut
// short, by a stop(). Returns the chunks played, in order, and `broken`:
// whether anything else was found. `recorded`: the record's samples;
// `chunks`: { position, samples, epoch } in the order they were queued.
function readBack(recorded, chunks) {
  const unplayed = new Map(); // first sample's value -> chunks not yet found
  for (const chunk of chunks) {
    const first = pool[chunk.position % PERIOD];
    if (!unplayed.has(first)) unplayed.set(first, []);
    unplayed.get(first).push(chunk);
  }
  const matches = (chunk, at) => {
    let k = 0;
    while (k < chunk.samples && at + k < recorded.length && recorded[at + k] === Math.fround(pool[(chunk.position + k) % PERIOD] / 32768)) k++;
    return k;
  };
  const played = [];
  let broken = false;
  let epoch = 0;
  for (let at = 0; at < recorded.length; ) {
    if (recorded[at] === 0) {
      at++;
      continue;
    }
    const candidates = unplayed.get(Math.round(recorded[at] * 32768)) ?? [];
    let found = -1;
    let length = 0;
    for (let c = 0; c < candidates.length && found < 0; c++) {
      length = matches(candidates[c], at);
      const cutAtTheEnd = at + length === recorded.length || recorded.subarray(at + length).every((v) => v === 0);
      if (length === candidates[c].samples || cutAtTheEnd) found = c;
    }
    if (found < 0 || candidates[found].epoch < epoch) {
      broken = true;
      break;
    }
    const [chunk] = candidates.splice(found, 1);
    epoch = chunk.epoch;
    played.push(chunk);
    at += length;
  }
  return { played, broken };
}

module.exports = { chunkAt, readBack };
