'use strict';
// Module code run in a child process against a test sound server, step by
// step with the parent: the child says where it is (`tell`), the parent acts
// on the server and answers (`send`), the child waits for it (`heard`).
const path = require('node:path');
const { spawn } = require('node:child_process');
const { childTimeoutMs, withoutLeakCheck } = require('./children.js');
const { childPrelude } = require('./playback.js');

const modulePath = path.resolve(__dirname, '../../../../index.js');
const signalsPath = path.join(__dirname, 'signals.js');

// What every child's source can use: the playback children's helpers, the
// capture class, the tone and level measures, and the steps.
// `finish(findings)` prints them as one JSON line and lets go of the parent,
// so that the process may end by itself.
const prelude = `${childPrelude}
  const { OrvaneBridge } = require(${JSON.stringify(modulePath)});
  const signals = require(${JSON.stringify(signalsPath)});
  const bytesOf = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const floatsOf = (bytes) => new Float32Array(Uint8Array.from(bytes).buffer);
  // Keeps a write waiting for room on \`output\` until one is refused, and
  // resolves with the error of that write.
  const keepWriting = async (output, chunk) => {
    try {
      for (;;) await output.writeAsync(chunk);
    } catch (error) {
      return { code: error.code, message: error.message };
    }
  };
  const tell = (step, data = {}) => process.send({ step, ...data });
  const received = [];
  const waiting = [];
  process.on('message', (message) => {
    const index = waiting.findIndex((w) => w.step === message.step);
    if (index < 0) return received.push(message);
    waiting.splice(index, 1)[0].resolve(message);
  });
  const heard = (step) => {
    const index = received.findIndex((m) => m.step === step);
    if (index >= 0) return Promise.resolve(received.splice(index, 1)[0]);
    return new Promise((resolve) => waiting.push({ step, resolve }));
  };
  const finish = (findings) => {
    process.stdout.write(JSON.stringify(findings) + '\\n');
    process.disconnect();
  };
`;

class ServerChild {
  constructor(source, env, { leakCheck = true, nodeArgs = [] }) {
    this.stdout = '';
    this.stderr = '';
    this.messages = [];
    this.watchers = new Set();
    this.child = spawn(process.execPath, [...nodeArgs, '-e', prelude + source], {
      env: leakCheck ? env : withoutLeakCheck(env),
      stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
      timeout: childTimeoutMs(90000),
    });
    const changed = () => {
      for (const watcher of this.watchers) watcher();
    };
    this.child.stdout.on('data', (data) => (this.stdout += data));
    this.child.stderr.on('data', (data) => {
      this.stderr += data;
      changed();
    });
    this.child.on('message', (message) => {
      this.messages.push(message);
      changed();
    });
    this.result = new Promise((resolve, reject) => {
      this.child.on('error', reject);
      this.child.on('close', (code, signal) => {
        this.closed = true;
        changed();
        const line = this.stdout.trim().split('\n').pop();
        resolve({ code, signal, stderr: this.stderr, findings: line ? JSON.parse(line) : null });
      });
    });
  }

  // Resolves with what `check()` returns once it returns something; rejects
  // if the child ends first, or after `ms`.
  when(check, what, ms = childTimeoutMs(30000)) {
    return new Promise((resolve, reject) => {
      const settle = (outcome, value) => {
        clearTimeout(timer);
        this.watchers.delete(watcher);
        outcome(value);
      };
      const watcher = () => {
        const found = check();
        if (found !== undefined) settle(resolve, found);
        else if (this.closed) settle(reject, new Error(`the child ended before ${what}:\n${this.stderr}`));
      };
      const timer = setTimeout(() => settle(reject, new Error(`gave up waiting ${ms} ms until ${what}:\n${this.stderr}`)), ms);
      this.watchers.add(watcher);
      watcher();
    });
  }

  // The child's next `tell(step)`, taken from those it has sent.
  step(step) {
    return this.when(() => {
      const index = this.messages.findIndex((message) => message.step === step);
      return index < 0 ? undefined : this.messages.splice(index, 1)[0];
    }, `it said ${step}`);
  }

  // Resolves once its standard error matches `pattern`.
  stderrMatches(pattern) {
    return this.when(() => (pattern.test(this.stderr) ? this.stderr : undefined), `its standard error matched ${pattern}`);
  }

  // Ends a child that a failed test left waiting.
  kill() {
    if (!this.closed) this.child.kill('SIGKILL');
  }

  // Sends `step` to the child's heard(step), unless it has let go already.
  send(step, data = {}) {
    if (this.child.connected) this.child.send({ step, ...data });
  }
}

// Starts `source` in a child with environment `env` (a server's clientEnv()).
// `leakCheck: false` is for children that test how a process ends.
const startChild = (source, env, options = {}) => new ServerChild(source, env, options);

module.exports = { startChild };
