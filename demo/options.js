'use strict';
// The demo's command line: --seconds N, --no-vad, --speed X, --system.

const usage = 'usage: npm start -- [--seconds N] [--no-vad] [--speed X | --system]';

function positive(flag, text) {
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) throw new Error(`${flag} needs a number above 0\n${usage}`);
  return value;
}

function parseArguments(args) {
  const options = { seconds: 5, vad: true, speed: 1, system: false };
  for (let i = 0; i < args.length; ++i) {
    const flag = args[i];
    if (flag === '--no-vad') options.vad = false;
    else if (flag === '--seconds') options.seconds = positive(flag, args[++i]);
    else if (flag === '--speed') options.speed = positive(flag, args[++i]);
    else if (flag === '--system') options.system = true;
    else throw new Error(`unknown argument ${flag}\n${usage}`);
  }
  // The system's devices run at their own pace.
  if (options.system && options.speed !== 1) throw new Error(`--speed is for the virtual devices alone\n${usage}`);
  return options;
}

module.exports = { parseArguments };
