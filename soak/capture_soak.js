'use strict';
// Ten minutes of audio captured at speed 60 with Silero scoring: a
// microphone plays a counting ramp (sample i is i as a wrapping int16), so
// that every chunk can be checked sample for sample against its place in
// the file. Resident memory is taken after a warm-up and every 500 chunks.
//   node --expose-gc soak/capture_soak.js <folder>
const path = require('node:path');
const { MiB, figure, report, root, scenarioIn, settledRss, sileroOptions, writeInt16Wav } = require('./support');

const RATE = 16000;
const FRAMES = 1600;
const MINUTES = 10;
const CHUNKS = (MINUTES * 60 * RATE) / FRAMES;
const WARM_UP_CHUNKS = 300;
const MEMORY_EVERY = 500;

const ramp = (i) => (i << 16) >> 16;

async function main() {
  const dir = process.argv[2];
  const samples = new Int16Array(CHUNKS * FRAMES);
  for (let i = 0; i < samples.length; i++) samples[i] = ramp(i);
  writeInt16Wav(path.join(dir, 'ramp.wav'), samples, RATE);
  process.env.ORVANE_VIRTUAL_AUDIO = scenarioIn(dir, 'capture.json');
  const { OrvaneBridge } = require(root);

  const microphone = new OrvaneBridge({
    sampleRate: RATE,
    framesPerBuffer: FRAMES,
    format: 'int16',
    ...sileroOptions(),
  });

  let received = 0;
  let wrong = 0; // chunks whose samples are not the file's at their place
  let firstWrong = -1;
  let errors = 0;
  let badScores = 0;
  let scored = 0;
  const rss = [];
  let memoryDue = false;
  const began = process.hrtime.bigint();
  let seconds = 0;
  const done = new Promise((resolve) => {
    microphone.start((error, chunk) => {
      if (error) {
        errors++;
        return;
      }
      if (received >= CHUNKS) return; // queued before stop(): past the file's end
      const base = received * FRAMES;
      let same = chunk.length === FRAMES * 2;
      for (let k = 0; same && k < FRAMES; k++) same = chunk.readInt16LE(2 * k) === ramp(base + k);
      if (!same) {
        wrong++;
        if (firstWrong < 0) firstWrong = received;
      }
      const score = microphone.vadProbability;
      if (!(score >= 0 && score <= 1)) badScores++;
      if (score > 0) scored++;
      received++;
      if (received === WARM_UP_CHUNKS || (received > WARM_UP_CHUNKS && received % MEMORY_EVERY === 0)) memoryDue = true;
      if (received === CHUNKS) {
        seconds = Number(process.hrtime.bigint() - began) / 1e9;
        microphone.stop();
        resolve();
      }
    });
  });
  // Memory is read between callbacks, after full collections.
  const sampler = setInterval(async () => {
    if (!memoryDue) return;
    memoryDue = false;
    rss.push(await settledRss());
  }, 5);
  await done;
  clearInterval(sampler);
  rss.push(await settledRss());

  const growth = (Math.max(...rss) - rss[0]) / MiB;
  report([
    figure('chunks received of 6000 (ten minutes)', received, 'chunks', '= 6000', received === CHUNKS),
    figure('chunks not sample-exact at their place', wrong, firstWrong >= 0 ? `chunks (first: ${firstWrong})` : 'chunks', '= 0', wrong === 0),
    figure('callbacks with an error', errors, '', '= 0', errors === 0),
    figure('vadProbability outside 0..1', badScores, 'reads', '= 0', badScores === 0),
    figure('chunks read with a score above 0', scored, 'chunks', '> 0', scored > 0),
    figure('wall time for ten minutes at speed 60', seconds, 's', '-', null),
    figure('resident memory growth after warm-up', growth, 'MiB', '<= 5 MiB', growth <= 5),
  ]);
}

main();
