'use strict';
// Private sound servers for the tests and the benchmarks: a PulseAudio
// daemon, or PipeWire with WirePlumber and its pulse server on a session bus
// of their own. Each lives in a temporary folder of its own (HOME,
// XDG_RUNTIME_DIR, its socket) and is stopped by pid. Every process is
// started with a parent-death signal, so that none outlives the process that
// started it, however that ends.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { pactl, listing, waitUntil } = require('./pulse_tools.js');

// Sinks at different rates and channel counts; the first is the default.
const standardSinks = [
  { name: 'test_speaker', description: 'Test Speaker', rate: 48000, channels: 2 },
  { name: 'test_feed', description: 'Test Feed', rate: 16000, channels: 1 },
  { name: 'test_surround', description: 'Test Surround', rate: 44100, channels: 6, channelMap: 'surround-51' },
];
// The sine source's amplitude is fixed by the module.
const tone = { name: 'test_tone', frequency: 440, rate: 16000, amplitude: 0.5 };

const readyMs = 20000;
const stopMs = 5000;

// What the servers and the tools that drive them see: the test process's
// environment without its audio settings, sanitizer runtime and session
// folders, with HOME and XDG_RUNTIME_DIR in `dir`.
function serverEnv(dir) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!/^(PULSE_|PIPEWIRE_|ORVANE_|DBUS_|XDG_|WIREPLUMBER_|[AL]SAN_|UBSAN_|LD_PRELOAD$)/.test(name)) env[name] = value;
  }
  return { ...env, HOME: dir, XDG_RUNTIME_DIR: path.join(dir, 'run') };
}

// One server process, a child of ours: its exit, and the tail of its output
// for the message of a failed start.
class ServerProcess {
  constructor(command, args, env) {
    this.command = command;
    this.output = '';
    this.exit = null;
    this.child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', command, ...args], {
      env,
      cwd: env.HOME,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve((this.exit = { code, signal })));
      this.child.on('error', (error) => resolve((this.exit = { error })));
    });
    for (const stream of [this.child.stdout, this.child.stderr]) {
      stream.on('data', (data) => (this.output = (this.output + data).slice(-8192)));
      stream.unref?.();
    }
    // A server never keeps the test process alive.
    this.child.unref();
  }

  get pid() {
    return this.child.pid;
  }

  // The first line it prints on standard output. The timer that bounds the
  // wait also keeps the test process alive meanwhile.
  firstLine() {
    let timer;
    let onData;
    return new Promise((resolve, reject) => {
      let text = '';
      onData = (data) => {
        text += data;
        if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')));
      };
      this.child.stdout.on('data', onData);
      timer = setTimeout(() => reject(new Error(`${this.command} printed no line in ${readyMs} ms`)), readyMs);
      this.exited.then(() => reject(new Error(`${this.command} ended before it printed a line: ${this.describe()}`)));
    }).finally(() => {
      clearTimeout(timer);
      this.child.stdout.off('data', onData);
    });
  }

  describe() {
    return `${this.command} (pid ${this.pid}) ${JSON.stringify(this.exit)}\n${this.output}`;
  }

  // SIGTERM, then SIGKILL if it has not ended in time; resolves once it has.
  async stop() {
    if (this.exit) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), stopMs);
    await this.exited;
    clearTimeout(timer);
  }
}

// A running server: the folder it lives in, the address that clients give
// as PULSE_SERVER, its processes (the pulse server last).
class SoundServer {
  constructor(kind, dir, address) {
    this.kind = kind;
    this.dir = dir;
    this.address = address;
    this.env = serverEnv(dir);
    this.processes = [];
    this.stopped = false;
    this.removeAtExit = () => this.removeNow();
    process.on('exit', this.removeAtExit);
  }

  start(command, args) {
    const started = new ServerProcess(command, args, this.env);
    this.processes.push(started);
    return started;
  }

  // The pid of the pulse server, whose CPU time the benchmarks read.
  get pid() {
    return this.processes[this.processes.length - 1].pid;
  }

  // The environment of a child that uses this server and no other: no
  // scenario, no forced system, unless `extra` sets them. They are set to
  // undefined, which a child's environment leaves out, so that this also
  // serves as additions to another environment.
  clientEnv(extra = {}) {
    return { ...process.env, ORVANE_VIRTUAL_AUDIO: undefined, ORVANE_AUDIO_SYSTEM: undefined, PULSE_SERVER: this.address, ...extra };
  }

  // Resolves once `pactl info` answers, and rejects when a process of the
  // server has ended or the wait is over.
  async untilAnswering() {
    await waitUntil(
      async () => {
        const ended = this.processes.find((started) => started.exit);
        if (ended) throw new Error(`the ${this.kind} server did not start: ${ended.describe()}`);
        const socket = this.address.replace(/^unix:/, '');
        return fs.existsSync(socket) && (await pactl(this, 'info').then(() => true, () => false));
      },
      readyMs,
      `the ${this.kind} server at ${this.address} to answer`,
    );
  }

  // Loads a null sink (its monitor comes with it); resolves with its module's
  // index once the server lists it.
  async addSink({ name, description, rate, channels, channelMap }) {
    const args = [
      `sink_name=${name}`,
      `sink_properties='device.description="${description}"'`,
      `rate=${rate}`,
      `channels=${channels}`,
      ...(channelMap ? [`channel_map=${channelMap}`] : []),
    ];
    const module = Number((await pactl(this, 'load-module', 'module-null-sink', ...args)).trim());
    await waitUntil(async () => (await listing(this, 'sinks')).some((sink) => sink.name === name), readyMs, `sink ${name}`);
    return module;
  }

  // Sends `signal` to every process of the server, as a crash would end it.
  async kill(signal = 'SIGKILL') {
    for (const started of this.processes) started.child.kill(signal);
    await Promise.all(this.processes.map((started) => started.exited));
  }

  // Stops the processes by pid, the pulse server first, and removes the folder.
  async stop() {
    if (this.stopped) return;
    for (const started of [...this.processes].reverse()) await started.stop();
    this.removeNow();
  }

  // At exit, what a test left running is killed and the folder removed.
  removeNow() {
    this.stopped = true;
    for (const started of this.processes) if (!started.exit) started.child.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
    process.off('exit', this.removeAtExit);
  }
}

function serverFolder(kind) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `orvane-${kind}-`));
  fs.mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  return dir;
}

// Adds `sinks`, sets the defaults, and resolves once the server reports them.
async function furnish(server, sinks, defaultSource) {
  for (const sink of sinks) await server.addSink(sink);
  const defaults = { default_sink_name: sinks[0].name, default_source_name: defaultSource ?? `${sinks[0].name}.monitor` };
  await pactl(server, 'set-default-sink', defaults.default_sink_name);
  await pactl(server, 'set-default-source', defaults.default_source_name);
  await waitUntil(
    async () => {
      const info = await listing(server, 'info');
      return Object.entries(defaults).every(([key, value]) => info[key] === value);
    },
    readyMs,
    `the defaults ${JSON.stringify(defaults)}`,
  );
}

// A PulseAudio daemon that runs the configuration `lines` (modules, defaults)
// once it listens on its own socket; resolves once it answers, which it does
// only after the last line.
async function startPulseDaemon(lines) {
  const dir = serverFolder('pulseaudio');
  const socket = path.join(dir, 'native');
  const server = new SoundServer('pulseaudio', dir, `unix:${socket}`);
  try {
    const conf = path.join(dir, 'pa.conf');
    fs.writeFileSync(conf, [`load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`, ...lines, ''].join('\n'));
    // Each null sink takes a few descriptors: the default limit holds only
    // about 60 of them.
    server.env.PULSE_CONFIG = path.join(dir, 'daemon.conf');
    fs.writeFileSync(server.env.PULSE_CONFIG, 'rlimit-nofile = 1024\n');
    server.start('pulseaudio', [
      '-n', '-F', conf, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr',
    ]);
    await server.untilAnswering();
    return server;
  } catch (error) {
    await server.stop();
    throw error;
  }
}

// A PulseAudio daemon with `sinks` (the first the default sink) and the sine
// source `tone`, the default source.
async function startPulseAudio({ sinks = standardSinks } = {}) {
  const server = await startPulseDaemon([
    `load-module module-sine-source source_name=${tone.name} rate=${tone.rate} frequency=${tone.frequency}`,
  ]);
  try {
    await furnish(server, sinks, tone.name);
    return server;
  } catch (error) {
    await server.stop();
    throw error;
  }
}

// PipeWire in the order it needs: a session bus, pipewire, WirePlumber, then
// pipewire-pulse. `sinks` are loaded once WirePlumber has shown that it runs
// (its fallback sink appears while there is no other, and goes once there is).
async function startPipeWire({ sinks = standardSinks.slice(0, 2) } = {}) {
  const dir = serverFolder('pipewire');
  const run = path.join(dir, 'run');
  const server = new SoundServer('pipewire', dir, `unix:${path.join(run, 'pulse', 'native')}`);
  try {
    const bus = server.start('dbus-daemon', [
      '--session', '--nofork', '--print-address=1', `--address=unix:path=${path.join(dir, 'bus')}`,
    ]);
    server.env.DBUS_SESSION_BUS_ADDRESS = await bus.firstLine();
    server.start('pipewire', []);
    await waitUntil(async () => fs.existsSync(path.join(run, 'pipewire-0')), readyMs, 'the pipewire socket');
    server.start('wireplumber', []);
    server.start('pipewire-pulse', []);
    await server.untilAnswering();
    await waitUntil(async () => (await listing(server, 'sinks')).some((sink) => sink.name === 'auto_null'), readyMs, 'the fallback sink');
    await furnish(server, sinks);
    await waitUntil(async () => (await listing(server, 'sinks')).length === sinks.length, readyMs, 'the fallback sink to go');
    return server;
  } catch (error) {
    await server.stop();
    throw error;
  }
}

module.exports = { startPulseDaemon, startPulseAudio, startPipeWire, standardSinks, tone };
