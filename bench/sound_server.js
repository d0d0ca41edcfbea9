'use strict';
// A private PulseAudio daemon for the sound-server benchmarks: its own
// temporary folder, runtime folder and socket, so that nothing here reaches
// a server the machine may run, stopped by its pid.
//   startSoundServer(lines): starts `pulseaudio` with the native protocol on
//     its own socket and the configuration `lines` (null sinks, a sine
//     source, defaults), and returns once `pactl info` answers there:
//     { pid, clientEnv, pactl(...args), cpuSeconds(), stop() }
//   clientEnv: what a child adds to this process's environment to reach
//     only this server, on the sound-server system (no scenario, no forced
//     system); keys set to undefined are left out of a child's environment.
//   pactl(...args): pactl's standard output, on this server.
//   cpuSeconds(): the CPU time the daemon has run so far, all its threads.
//   stop(): ends the daemon (SIGTERM, then SIGKILL) and removes its folder;
//     also done when this process exits, and the kernel kills the daemon
//     should this process be killed.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { threadCpuTimes } = require('./measuring.js');

const READY_TIMEOUT_MS = 10_000;
const STOP_TIMEOUT_MS = 3_000;

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Running, not ended: a child that has ended stays a zombie until this
// process's event loop reaps it.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function startSoundServer(lines) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-pulse-'));
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime);
  const socket = path.join(dir, 'native');
  const conf = path.join(dir, 'pa.conf');
  fs.writeFileSync(conf, [`load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`, ...lines, ''].join('\n'));
  // The daemon's own settings: enough descriptors for many sinks (each
  // takes a few; the default of 256 holds about 60).
  const daemonConf = path.join(dir, 'daemon.conf');
  fs.writeFileSync(daemonConf, 'rlimit-nofile = 1024\n');
  const log = fs.openSync(path.join(dir, 'pulseaudio.log'), 'w');
  // setpriv (util-linux) has the kernel kill the daemon should this process
  // die before it can stop it, killed by a benchmark's timeout for one.
  const daemon = spawn(
    'setpriv',
    ['--pdeathsig', 'KILL', 'pulseaudio', '-n', '-F', conf, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr'],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime, PULSE_CONFIG: daemonConf }, stdio: ['ignore', log, log] },
  );
  fs.closeSync(log);
  const pid = daemon.pid;
  const server = `unix:${socket}`;
  const clientEnv = { PULSE_SERVER: server, ORVANE_VIRTUAL_AUDIO: undefined, ORVANE_AUDIO_SYSTEM: undefined };

  const pactlRun = (args) => spawnSync('pactl', args, { env: { ...process.env, PULSE_SERVER: server }, encoding: 'utf8', timeout: 5000 });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    process.removeListener('exit', stop);
    if (alive(pid)) {
      process.kill(pid, 'SIGTERM');
      for (const end = Date.now() + STOP_TIMEOUT_MS; alive(pid) && Date.now() < end; ) pause(20);
      if (alive(pid)) process.kill(pid, 'SIGKILL');
    }
    daemon.unref();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  process.on('exit', stop);

  for (const end = Date.now() + READY_TIMEOUT_MS; ; pause(50)) {
    if (!alive(pid)) {
      const output = fs.readFileSync(path.join(dir, 'pulseaudio.log'), 'utf8');
      stop();
      throw new Error(`pulseaudio ended before it was ready:\n${output}`);
    }
    if (fs.existsSync(socket) && pactlRun(['info']).status === 0) break;
    if (Date.now() > end) {
      stop();
      throw new Error(`pulseaudio did not answer on ${socket} within ${READY_TIMEOUT_MS / 1000} s`);
    }
  }

  const pactl = (...args) => {
    const result = pactlRun(args);
    if (result.status !== 0) throw new Error(`pactl ${args.join(' ')} failed: ${result.stderr || result.error}`);
    return result.stdout;
  };
  return { pid, clientEnv, pactl, cpuSeconds: () => [...threadCpuTimes(pid).values()].reduce((sum, t) => sum + t.seconds, 0), stop };
}

module.exports = { startSoundServer };
