'use strict';
// Ten minutes of 48 kHz stereo int16 written to a virtual speaker at speed
// 50, in streams of about 20 s: write(), writeAsync(), drain() and
// drainAsync() interleaved by a seeded generator, each stream ended by
// stop(), after a drain or not. Each stream's record is read back as the
// chunks written (written_chunks.js): each whole and once, in the order the
// road keeps, all of them after a final drain, and at least those a drain
// covered after a bare stop(). Then a speaker lost mid-write: waiting
// writes reject, drains end, the record holds only what was queued, nothing
// hangs.
//   node soak/playback_soak.js <folder>
const path = require('node:path');
const { figure, random, readFloatWav, report, root, scenarioIn } = require('./support');
const { chunkAt, readBack } = require('./written_chunks');

const RATE = 48000;
const CHANNELS = 2;
const MINUTES = 10;
const STREAM_SECONDS = 20;
const CHUNK_FRAMES = [480, 960, 4800, 9600, 24000];
const MAX_IN_FLIGHT = 40;

const CLOSED = 'Speaker stream is closed';

async function main() {
  const dir = process.argv[2];
  process.env.ORVANE_VIRTUAL_AUDIO = scenarioIn(dir, 'playback.json');
  const { OrvaneOutputBridge } = require(root);
  const next = random(20261215);
  const pick = (list) => list[Math.floor(next() * list.length)];

  const speaker = new OrvaneOutputBridge({ sampleRate: RATE, channels: CHANNELS, format: 'int16' });
  const record = path.join(dir, 'speaker.wav');
  let position = 0;
  let writtenSamples = 0;
  const counts = { write: 0, writeAsync: 0, drain: 0, drainAsync: 0, drainedStops: 0, bareStops: 0 };
  const failures = { broken: 0, short: 0, rejected: 0, thrown: 0 };
  const began = process.hrtime.bigint();

  while (writtenSamples < MINUTES * 60 * RATE * CHANNELS) {
    const queued = []; // chunks in the order they were queued
    let coveredByDrain = 0; // chunks queued before the last finished drain
    let pending = [];
    let epoch = 0; // moves on once every write made so far is queued
    let stopping = false; // from stop() on, waiting writes are refused
    const settle = async () => {
      await Promise.allSettled(pending);
      pending = [];
      epoch++;
    };
    let streamSamples = 0;
    while (streamSamples < STREAM_SECONDS * RATE * CHANNELS) {
      const samples = pick(CHUNK_FRAMES) * CHANNELS;
      const chunk = { position, samples, epoch };
      const buffer = chunkAt(position, samples);
      position += samples;
      streamSamples += samples;
      const r = next();
      try {
        if (r < 0.4) {
          // A blocking write may pass writes still waiting on the pool.
          await settle();
          chunk.epoch = epoch;
          speaker.write(buffer);
          queued.push(chunk);
          epoch++;
          counts.write++;
        } else if (r < 0.9) {
          counts.writeAsync++;
          pending.push(
            speaker.writeAsync(buffer).then(
              () => queued.push(chunk),
              () => {
                if (!stopping) failures.rejected++;
              },
            ),
          );
          if (pending.length >= MAX_IN_FLIGHT) await settle();
        } else if (r < 0.95) {
          const covered = queued.length;
          speaker.drain();
          coveredByDrain = covered;
          counts.drain++;
        } else {
          const covered = queued.length;
          await speaker.drainAsync();
          coveredByDrain = covered;
          counts.drainAsync++;
        }
      } catch {
        failures.thrown++;
      }
    }
    const drained = next() < 0.5;
    if (drained) {
      await settle();
      await speaker.drainAsync();
      coveredByDrain = queued.length;
      counts.drainedStops++;
    } else {
      counts.bareStops++;
    }
    stopping = true;
    speaker.stop(); // the record is complete once the stream is released
    await settle();
    const { played, broken } = readBack(readFloatWav(record), queued);
    const playedSet = new Set(played);
    if (broken) failures.broken++;
    if (!queued.slice(0, coveredByDrain).every((chunk) => playedSet.has(chunk))) failures.short++;
    writtenSamples += queued.reduce((sum, c) => sum + c.samples, 0);
  }
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  const lost = await lostMidWrite(OrvaneOutputBridge, path.join(dir, 'lost.wav'));

  const streams = counts.drainedStops + counts.bareStops;
  report([
    figure('audio written and queued', writtenSamples / (RATE * CHANNELS * 60), 'min', '>= 10 min', writtenSamples >= MINUTES * 60 * RATE * CHANNELS),
    figure(`streams (${counts.drainedStops} drained, ${counts.bareStops} stopped at once)`, streams, 'streams', '-', null),
    figure(`calls: ${counts.write} write, ${counts.writeAsync} writeAsync, ${counts.drain} drain, ${counts.drainAsync} drainAsync`, counts.write + counts.writeAsync + counts.drain + counts.drainAsync, 'calls', '-', null),
    figure('records with a chunk changed, split, repeated, foreign or out of its epoch', failures.broken, 'streams', '= 0', failures.broken === 0),
    figure('records missing a chunk that a drain covered', failures.short, 'streams', '= 0', failures.short === 0),
    figure('writes rejected or thrown while the stream was open', failures.rejected + failures.thrown, 'calls', '= 0', failures.rejected + failures.thrown === 0),
    figure('wall time of the ten minutes', seconds, 's', '-', null),
    ...lost,
  ]);
}

// A speaker lost while writes wait on its full queue.
async function lostMidWrite(OrvaneOutputBridge, record) {
  const speaker = new OrvaneOutputBridge({ device: 'Lost Speaker', sampleRate: RATE, channels: CHANNELS, format: 'int16' });
  const queued = [];
  const refusals = [];
  let position = 0;
  let waiting = [];
  let drains = 0;
  while (refusals.length === 0) {
    const samples = 4800 * CHANNELS;
    const chunk = { position, samples, epoch: 0 };
    position += samples;
    waiting.push(
      speaker.writeAsync(chunkAt(chunk.position, samples)).then(
        () => queued.push(chunk),
        (error) => refusals.push(error.message),
      ),
    );
    if (waiting.length % 8 === 0) waiting.push(speaker.drainAsync().then(() => drains++));
    if (waiting.length >= MAX_IN_FLIGHT) {
      await Promise.allSettled(waiting);
      waiting = [];
    }
  }
  await Promise.allSettled(waiting);
  const allClosed = refusals.every((message) => message === CLOSED);
  let syncWrite = 'returned';
  try {
    speaker.write(chunkAt(0, 2));
  } catch (error) {
    syncWrite = error.message;
  }
  speaker.drain(); // returns at once on a lost stream
  const playingAfter = speaker.isPlaying;
  speaker.stop();
  const { played, broken } = readBack(readFloatWav(record), queued);
  let reopen = 'opened';
  try {
    speaker.write(chunkAt(0, 2));
  } catch (error) {
    reopen = error.message;
  }
  return [
    figure('lost speaker: writes refused with "Speaker stream is closed"', refusals.length, allClosed ? 'writes' : 'writes (other texts too)', '> 0, that text only', refusals.length > 0 && allClosed),
    figure('lost speaker: write() afterwards throws', syncWrite, '', `"${CLOSED}"`, syncWrite === CLOSED),
    figure('lost speaker: isPlaying afterwards', String(playingAfter), '', 'false', !playingAfter),
    figure('lost speaker: chunks played, each whole but the last', `${played.length} of ${queued.length}`, 'chunks', 'some, nothing else', !broken && played.length > 0),
    figure('lost speaker: a write after stop()', reopen === 'opened' ? 'opened' : 'refused', '', 'refused', reopen !== 'opened'),
    figure('lost speaker: drains settled', drains, 'drains', '-', null),
  ];
}

main();
