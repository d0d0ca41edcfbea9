'use strict';
// A capture run in a process of its own, for what prints on standard error,
// loses a device or must end the process. Usage: capture_child.js MODE [DEVICE]
// Prints one JSON line of findings on standard output.
const { OrvaneBridge } = require('../../../../index.js');

const [mode, device] = process.argv.slice(2);
const report = (findings) => process.stdout.write(`${JSON.stringify(findings)}\n`);
const errorOf = (fn) => {
  try {
    fn();
    return null;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
};

const modes = {
  // The device is lost after three chunks; the parent tells us once it has
  // seen the error line (when one is expected).
  loss() {
    const bridge = new OrvaneBridge({ device, sampleRate: 16000, framesPerBuffer: 1600 });
    let chunks = 0;
    let reported = process.argv[4] !== 'reported';
    const gone = () => !OrvaneBridge.devices().some((d) => d.id === `coreaudio:${device}`);
    const finish = () => {
      if (chunks < 3 || !reported || !gone()) return setTimeout(finish, 5);
      const isOpen = bridge.isOpen;
      const restart = errorOf(() => bridge.start(() => {}));
      bridge.stop();
      const afterStop = bridge.isOpen;
      const reopen = errorOf(() => bridge.start(() => {}));
      bridge.stop();
      setImmediate(() => {
        report({ chunks, isOpen, restart, afterStop, reopen });
        process.disconnect();
      });
    };
    process.on('message', () => {
      reported = true;
    });
    bridge.start(() => {
      chunks++;
    });
    finish();
  },

  // Every call of the callback throws; the process's handler sees each one.
  throwing() {
    const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
    const seen = [];
    let chunks = 0;
    process.on('uncaughtException', (error) => {
      seen.push(error.message);
      if (seen.length === 3) {
        bridge.stop();
        setImmediate(() => report({ seen, chunks }));
      }
    });
    bridge.start(() => {
      chunks++;
      throw new Error(`thrown at chunk ${chunks}`);
    });
  },

  // The same without a handler: the first exception ends the process.
  throwingUnhandled() {
    new OrvaneBridge({ sampleRate: 16000 }).start(() => {
      throw new Error('nobody catches this');
    });
  },

  // A Silero capture that ends the process from its callback at the chunk
  // given as DEVICE's argument, while the worker may be inside a model run.
  exitWhileScoring() {
    const { paths } = require('./capture.js');
    const bridge = new OrvaneBridge({
      sampleRate: 16000,
      framesPerBuffer: 512,
      vadMode: 'silero',
      modelPath: paths.model,
      ortLibraryPath: paths.ortLibrary,
    });
    let chunks = 0;
    bridge.start(() => {
      if (++chunks === Number(device)) process.exit(3);
    });
  },

  // The capture object is dropped while it captures; once collected, nothing
  // keeps the event loop alive and the process ends by itself.
  collected() {
    let chunks = 0;
    (() => {
      const bridge = new OrvaneBridge({ sampleRate: 16000, framesPerBuffer: 1600 });
      bridge.start(() => {
        if (++chunks === 3) setImmediate(() => globalThis.gc());
      });
    })();
    process.on('exit', () => report({ chunks }));
  },

  // Silero captures made and dropped one after another, half by the
  // constructor and half by openAsync, without gc() or start(); DEVICE is how
  // many. The loop yields to the event loop, where Node-API runs finalizers.
  // Reports how far resident memory rose past what it was after the first,
  // which loaded the runtime, in bytes.
  sileroChurn() {
    const { paths } = require('./capture.js');
    const options = {
      sampleRate: 16000,
      framesPerBuffer: 512,
      vadMode: 'silero',
      modelPath: paths.model,
      ortLibraryPath: paths.ortLibrary,
    };
    (async () => {
      let firstRss = 0;
      let peakRss = 0;
      for (let i = 0; i < Number(device); i++) {
        if (i % 2 === 0) {
          new OrvaneBridge(options);
          await new Promise(setImmediate);
        } else {
          await OrvaneBridge.openAsync(options);
        }
        peakRss = Math.max(peakRss, process.memoryUsage().rss);
        if (i === 0) firstRss = peakRss;
      }
      report({ growth: peakRss - firstRss, gcExposed: typeof globalThis.gc === 'function' });
    })();
  },
};

// Also loaded, without a mode, by runners that take every file under test/.
if (modes[mode]) modes[mode]();
