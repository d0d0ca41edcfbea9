'use strict';
// Silero scores speech that plays into a sink of a private PulseAudio server,
// captured from the sink's monitor: the speech arrives whole, at real time,
// and scores high, the silence before it low.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPulseAudio } = require('./support/sound_servers.js');
const { play } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { paths, readMono16 } = require('./support/capture.js');
const { assertRealTimePace } = require('./support/signals.js');

let server;
test.before(async () => {
  server = await startPulseAudio();
});
test.after(() => server?.stop());

const rate = 16000;
const frames = 512;

// Scores every chunk until the parent has played the speech, then a few
// more; gives each chunk's arrival, level and score, and the samples.
const scoringChild = `
  (async () => {
    const bridge = await OrvaneBridge.openAsync({
      device: 'Monitor of Test Feed',
      format: 'float32',
      sampleRate: ${rate},
      framesPerBuffer: ${frames},
      vadMode: 'silero',
      modelPath: ${JSON.stringify(paths.model)},
      ortLibraryPath: ${JSON.stringify(paths.ortLibrary)},
    });
    const chunks = [];
    let played = false;
    let after = 0;
    const done = new Promise((resolve) => bridge.start((error, chunk) => {
      const samples = floatsOf(chunk);
      chunks.push({ at: performance.now(), bytes: chunk.length, level: signals.rms(samples), score: bridge.vadProbability, samples: [...samples] });
      if (chunks.length === 1) tell('capturing');
      if (chunks.length === 16) tell('quiet before');
      if (played && ++after === 8) resolve();
    }));
    await heard('played');
    played = true;
    await done;
    bridge.stop();
    finish(chunks);
  })();`;

test('Silero scores speech played into a sink, captured from its monitor at real time', async (t) => {
  const speech = readMono16(paths.speech);
  // The fixture's 1.5 s of silence and the first 1.5 s of speech.
  const played = Float32Array.from(speech.subarray(0, 3 * rate), (v) => v / 32768);
  const child = startChild(scoringChild, server.clientEnv());
  t.after(() => child.kill());
  await child.step('capturing');
  await child.step('quiet before');
  await play(server, 'test_feed', played, { rate, channels: 1 });
  child.send('played');
  const run = await child.result;
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  const chunks = run.findings;

  assert.deepEqual([...new Set(chunks.map((c) => c.bytes))], [4 * frames]);
  assertRealTimePace(chunks.map((c) => c.at), frames / rate, 0.5);

  // The speech comes through sample for sample (the sink and its monitor are
  // 16-bit at this rate), from its first loud sample (the server may drop
  // the first few ms of a stream, inside the fixture's faint noise).
  const captured = chunks.flatMap((c) => c.samples);
  const loud = (v) => Math.abs(v) > 0.01;
  const onset = captured.findIndex(loud);
  const spoken = played.findIndex(loud);
  assert.ok(onset >= 0, 'no speech was captured');
  const shown = Math.min(captured.length - onset, played.length - spoken);
  assert.ok(shown >= rate, `only ${shown} samples of speech captured`);
  for (let i = 0; i < shown; i++) {
    if (captured[onset + i] !== played[spoken + i]) assert.fail(`speech sample ${spoken + i} captured as ${captured[onset + i]}, played ${played[spoken + i]}`);
  }

  // A score read in a chunk's callback may be the next chunk's, so the two
  // chunks before the speech count as neither.
  const first = Math.floor(onset / frames);
  const before = chunks.slice(0, Math.max(0, first - 2)).map((c) => c.score);
  const during = chunks.slice(first, first + Math.round(1.5 * rate / frames)).map((c) => c.score);
  assert.ok(before.length >= 16, `speech from chunk ${first} on`);
  assert.ok(Math.max(...before) < 0.2, `silence scored ${Math.max(...before)}`);
  assert.ok(Math.max(...during) > 0.9, `speech scored at most ${Math.max(...during)}`);
});
