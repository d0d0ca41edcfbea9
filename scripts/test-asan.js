'use strict';
// Runs the binding tests against a module built with AddressSanitizer (and
// UndefinedBehaviorSanitizer), such as the one of
//   cmake -S . -B build-sanitize -DORVANE_SANITIZE=ON && cmake --build build-sanitize --target orvane_node
// The sanitizer runtime is preloaded into node, and ORVANE_MODULE_PATH makes
// index.js load that module; child processes the tests spawn inherit both.
//
// Node, V8 and ONNX Runtime leave much allocated at exit that is theirs to
// leave. A suppression cannot tell those apart from ours (it hides a leak when
// any frame matches, and every allocation of ours has Node frames below it),
// so leaks are logged, never fatal in the process, and this driver reports a
// leak only when a frame of its stack is in our module. Any other sanitizer
// error fails the run wherever it happens.
//   usage: node scripts/test-asan.js <build-dir>
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bindingTestFiles, bindingTestEnv } = require('./binding-tests');

const root = path.resolve(__dirname, '..');

function fail(line) {
  console.error(`orvane asan tests: ${line}`);
  process.exit(1);
}

// A frame is ours when it names a source file of the engine or the binding
// (frames with line information) or our module (frames without).
const ourSourceFrame = /[\s/](engine\/src|bindings\/node\/src)\//;

// Whether a leak was allocated by our code: by us directly (through the C++
// library at most), or by a Node-API function we called. Allocations V8
// makes for itself while it runs a call of ours are V8's.
function allocatedByUs(record, modulePath) {
  const frames = record.split('\n').filter((line) => /^\s*#\d+ /.test(line));
  let i = 1;  // #0 is the sanitizer's malloc or operator new
  while (i < frames.length && /lib(stdc\+\+|c|gcc_s)\.so/.test(frames[i])) i += 1;
  if (i < frames.length && / in (napi|node_api)_\w+ /.test(frames[i])) i += 1;
  return i < frames.length && (frames[i].includes(modulePath) || ourSourceFrame.test(frames[i]));
}

// The leak records of one sanitizer log that are ours, and its reports of any
// other error.
function ourFindings(logText, modulePath) {
  const records = logText.split(/\n\s*\n/);
  const leaks = records.filter((record) => /^(Direct|Indirect) leak of/m.test(record) && allocatedByUs(record, modulePath));
  const errors = /ERROR: AddressSanitizer|runtime error:/.test(logText) ? [logText] : [];
  return errors.concat(leaks);
}

function main() {
  if (process.argv.length !== 3) fail('usage: node scripts/test-asan.js <build-dir>');
  const modulePath = path.resolve(process.argv[2], 'Release/orvane.node');
  if (!fs.existsSync(modulePath)) fail(`no module at ${modulePath}`);
  const runtime = spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' });
  const asanRuntime = runtime.status === 0 ? runtime.stdout.trim() : '';
  if (!path.isAbsolute(asanRuntime)) fail('gcc does not know where libasan.so is');

  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-asan-'));
  const env = {
    ...bindingTestEnv(),
    LD_PRELOAD: asanRuntime,
    ORVANE_MODULE_PATH: modulePath,
    // Node has signal handlers of its own that it relies on.
    ASAN_OPTIONS: `detect_leaks=1:allow_user_segv_handler=1:log_path=${path.join(logDir, 'asan')}`,
    LSAN_OPTIONS: `exitcode=0:suppressions=${path.join(__dirname, 'lsan-suppressions.txt')}`,
    UBSAN_OPTIONS: `halt_on_error=1:print_stacktrace=1:log_path=${path.join(logDir, 'ubsan')}`,
  };
  const run = spawnSync(process.execPath, ['--test', ...bindingTestFiles()], { cwd: root, env, stdio: 'inherit' });

  let findings = 0;
  for (const name of fs.readdirSync(logDir).sort()) {
    for (const finding of ourFindings(fs.readFileSync(path.join(logDir, name), 'utf8'), modulePath)) {
      console.error(`--- ${name}\n${finding}\n`);
      findings += 1;
    }
  }
  fs.rmSync(logDir, { recursive: true, force: true });
  if (findings > 0) fail(`${findings} sanitizer finding(s) in our code, above`);
  if (run.status !== 0) process.exit(run.status === null ? 1 : run.status);
}

main();
