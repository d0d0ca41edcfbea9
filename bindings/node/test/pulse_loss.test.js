'use strict';
// Devices of a private PulseAudio server that go away while a speaker plays
// on them and a capture records them (their module unloaded, as a device is
// unplugged): the line on standard error unless the device was the default,
// waiting writes rejected, later writes refused, no chunk after the loss.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPulseAudio, tone } = require('./support/sound_servers.js');
const { pactl, ownerModule } = require('./support/pulse_tools.js');
const { startChild } = require('./support/server_child.js');
const { afterLoss } = require('./support/playback.js');

let server;
test.before(async () => {
  server = await startPulseAudio();
});
test.after(() => server?.stop());

const outputLine = 'orvane: audio output error: The requested device is no longer available. For example, it has been unplugged.';
const streamLine = 'orvane: audio stream error: The requested device is no longer available. For example, it has been unplugged.';

// A speaker with its queue kept full and a write waiting, and a capture, on
// the devices to be lost (either may be absent); a capture of another
// monitor keeps time, 20 ms a chunk, to show that the lost capture has
// stopped while a live one goes on.
const lossChild = (speakerOptions, captureOptions) => `
  (async () => {
    const speakerOptions = ${JSON.stringify(speakerOptions)};
    const captureOptions = ${JSON.stringify(captureOptions)};
    let ticks = 0;
    let onTick = () => {};
    const clock = new OrvaneBridge({ device: 'Monitor of Test Surround', sampleRate: 16000, framesPerBuffer: 320 });
    clock.start(() => {
      ticks++;
      onTick();
    });
    const ticked = (n) => new Promise((resolve) => {
      const until = ticks + n;
      onTick = () => ticks >= until && resolve();
    });

    let chunks = 0;
    const bridge = captureOptions && new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 320, ...captureOptions });
    const captured = new Promise((resolve) => (bridge ? bridge.start(() => ++chunks === 1 && resolve()) : resolve()));
    let output = null;
    let writing = null;
    if (speakerOptions) {
      output = new OrvaneOutputBridge({ format: 'float32', ...speakerOptions });
      const chunk = bytesOf(signals.sine({ frequency: 440, rate: speakerOptions.sampleRate, channels: speakerOptions.channels, seconds: 0.1 }));
      writing = keepWriting(output, chunk);
    }
    await captured;
    await ticked(1);
    tell('running', { playing: output?.isPlaying ?? null });
    await heard('lost');

    const findings = {};
    if (output) {
      findings.waitingWrite = await writing;
      ${afterLoss}
    }
    if (bridge) {
      // What was under way at the loss has come by the second tick.
      await ticked(2);
      const atLoss = chunks;
      await ticked(10);
      findings.chunksAfterLoss = chunks - atLoss;
      findings.isOpen = bridge.isOpen;
      bridge.stop();
      findings.isOpenAfterStop = bridge.isOpen;
    }
    clock.stop();
    finish(findings);
  })();`;

test('a lost sink or source: its line unless it was the default, writes fail, chunks stop, isOpen until stop()', async (t) => {
  const cases = [
    ['a sink that is not the default, played and its monitor captured', 'sinks', 'test_feed',
      { device: 'Test Feed', sampleRate: 16000, channels: 1 }, { device: 'Monitor of Test Feed' }, [outputLine, streamLine]],
    // Its monitor is not the default source: that capture prints its line.
    ['the default sink, played and its monitor captured', 'sinks', 'test_speaker',
      { sampleRate: 48000, channels: 2 }, { device: 'Monitor of Test Speaker' }, [streamLine]],
    ['the default source, captured', 'sources', tone.name, null, {}, []],
  ];
  const children = [];
  t.after(() => children.forEach((child) => child.kill()));
  await Promise.all(
    cases.map(async ([what, kind, name, speakerOptions, captureOptions, lines]) => {
      const module = await ownerModule(server, kind, name);
      const child = startChild(lossChild(speakerOptions, captureOptions), server.clientEnv());
      children.push(child);
      const running = await child.step('running');
      assert.notEqual(running.playing, false, `${what}: the speaker was not playing`);
      await pactl(server, 'unload-module', String(module));
      if (lines.length > 0) await child.stderrMatches(new RegExp(`(.*\n){${lines.length}}`));
      child.send('lost');
      const run = await child.result;
      assert.deepEqual({ code: run.code, signal: run.signal }, { code: 0, signal: null }, `${what}: ${run.stderr}`);
      assert.deepEqual(run.stderr.split('\n').filter(Boolean).sort(), [...lines].sort(), what);
      const expected = {
        ...(speakerOptions && { waitingWrite: { code: 'GenericFailure', message: 'Speaker stream is closed' } }),
        ...(captureOptions && { chunksAfterLoss: 0, isOpen: true, isOpenAfterStop: false }),
      };
      assert.deepEqual(run.findings, expected, what);
    }),
  );
});
