'use strict';
// The sound server's own clients, run against a test server: pactl to read
// and change it, pacat to play samples into a sink, parec to record a source
// (a sink's monitor, to hear what plays), and the bounded poll that waits for
// the server to show a change.
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');

const toolEnv = (server) => ({ ...server.env, PULSE_SERVER: server.address });
const toolMs = 20000;

// Resolves with pactl's standard output; rejects with its standard error.
function pactl(server, ...args) {
  return new Promise((resolve, reject) => {
    execFile('pactl', args, { env: toolEnv(server), timeout: toolMs, encoding: 'utf8' }, (error, stdout, stderr) => {
      if (error) reject(new Error(`pactl ${args.join(' ')}: ${error.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// The server's `what` ("sinks", "sources", "clients", "modules", or "info")
// as pactl's JSON gives it.
async function listing(server, what) {
  const args = what === 'info' ? ['-f', 'json', 'info'] : ['-f', 'json', 'list', what];
  return JSON.parse(await pactl(server, ...args));
}

// The index of the module that made the sink or source `name`: unloading
// it removes the device, as unplugging would.
async function ownerModule(server, what, name) {
  const device = (await listing(server, what)).find((entry) => entry.name === name);
  assert.ok(device, `no ${what} named ${name}`);
  return device.owner_module;
}

// Resolves once `check()` resolves true, polling every 20 ms; rejects after
// `ms`, or with what `check()` threw.
async function waitUntil(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} after ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Plays interleaved float samples into `sink` at `rate` and `channels`;
// resolves once pacat has drained them and ended.
function play(server, sink, samples, { rate, channels }) {
  return new Promise((resolve, reject) => {
    const child = spawn('pacat', ['--playback', '--raw', '--format=float32le', `--rate=${rate}`, `--channels=${channels}`, `--device=${sink}`], {
      env: toolEnv(server),
      stdio: ['pipe', 'ignore', 'pipe'],
      timeout: toolMs + (1000 * samples.length) / (rate * channels),
    });
    let stderr = '';
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('close', (code, signal) => (code === 0 ? resolve() : reject(new Error(`pacat ended ${code ?? signal}: ${stderr}`))));
    child.stdin.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  });
}

// A parec recording of `source` in float32 at `rate` and `channels`, as it
// comes: `samples()` is everything so far, `frames` its length in frames.
class Recording {
  constructor(server, source, { rate, channels }) {
    this.rate = rate;
    this.channels = channels;
    this.parts = [];
    this.bytes = 0;
    this.waiters = new Set();
    this.child = spawn('parec', ['--raw', '--format=float32le', `--rate=${rate}`, `--channels=${channels}`, '--latency-msec=20', `--device=${source}`], {
      env: toolEnv(server),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    this.child.stderr.on('data', (data) => (stderr += data));
    this.ended = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal, stderr })));
    this.child.stdout.on('data', (data) => {
      this.parts.push(data);
      this.bytes += data.length;
      for (const waiter of this.waiters) waiter();
    });
    this.ended.then(() => {
      for (const waiter of this.waiters) waiter();
    });
  }

  get frames() {
    return Math.floor(this.bytes / (4 * this.channels));
  }

  // Interleaved samples from frame `from` on.
  samples(from = 0) {
    if (this.parts.length > 1) this.parts = [Buffer.concat(this.parts)];
    const joined = this.parts[0] ?? Buffer.alloc(0);
    const whole = joined.subarray(4 * this.channels * from, 4 * this.channels * this.frames);
    const copy = Buffer.from(whole);
    return new Float32Array(copy.buffer, copy.byteOffset, copy.length / 4);
  }

  // Resolves once `check(this)` holds after some data came; rejects when
  // parec ends first or after `ms`.
  until(check, ms, what) {
    return new Promise((resolve, reject) => {
      const done = (settle) => {
        clearTimeout(timer);
        this.waiters.delete(onData);
        settle();
      };
      const onData = () => {
        if (check(this)) return done(resolve);
        if (this.child.exitCode !== null || this.child.signalCode !== null) {
          done(() => reject(new Error(`parec ended before ${what}`)));
        }
      };
      const timer = setTimeout(() => done(() => reject(new Error(`gave up waiting for ${what} after ${ms} ms`))), ms);
      this.waiters.add(onData);
      onData();
    });
  }

  // Resolves once the source delivers: a monitor starts late.
  started() {
    return this.until((recording) => recording.frames > 0, toolMs, 'the first recorded data');
  }

  async stop() {
    this.child.kill('SIGTERM');
    await this.ended;
  }
}

const record = (server, source, format) => new Recording(server, source, format);

module.exports = { pactl, listing, ownerModule, waitUntil, play, record };
