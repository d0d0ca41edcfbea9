'use strict';
// Finds which of the build's Debian packages are missing, so that the build can
// name them in one line instead of failing deep inside CMake.
// It runs at install time on every Node release that the package admits, so it
// keeps to the syntax and module names of the oldest of them (no `node:`
// prefix, no `?.` or `??`).
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

// What the module needs, and what the engine tests and benchmarks add to it.
const listFiles = {
  module: path.join(__dirname, 'debian-packages.txt'),
  test: path.join(__dirname, 'debian-packages-test.txt'),
};

// Tools may come from elsewhere than their Debian package (a newer CMake, say):
// a command on PATH counts as the package being there.
const commandOf = { cmake: 'cmake', 'g++': 'g++', make: 'make', 'pkg-config': 'pkg-config' };

function packageList(list) {
  return fs.readFileSync(listFiles[list], 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter((line) => line !== '');
}

function onPath(command) {
  return (process.env.PATH || '').split(path.delimiter).some((dir) => {
    if (dir === '') return false;
    try {
      fs.accessSync(path.join(dir, command), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// The packages dpkg reports as installed, or null when dpkg cannot tell (no
// dpkg on this machine, or an answer we do not understand).
function installedPackages(packages) {
  const result = spawnSync('dpkg-query', ['-W', '-f=${Package}\t${Status}\n', ...packages], {
    encoding: 'utf8',
  });
  // Status 1 only means that some packages are unknown to dpkg.
  if (result.error || (result.status !== 0 && result.status !== 1)) return null;
  const installed = new Set();
  for (const line of result.stdout.split('\n')) {
    const [name, status] = line.split('\t');
    if (status !== undefined && status.trim().endsWith(' installed')) installed.add(name);
  }
  return installed;
}

// The build's packages that are missing, in list order; empty when all are
// there or when this machine has no dpkg to ask.
function missingDebianPackages(packages) {
  const installed = installedPackages(packages);
  if (installed === null) return [];
  return packages.filter(
    (name) => !installed.has(name) && !(commandOf[name] !== undefined && onPath(commandOf[name])),
  );
}

// One line naming the missing packages and the command that installs them.
function missingPackagesLine(missing, isRoot = process.getuid !== undefined && process.getuid() === 0) {
  const names = missing.join(' ');
  const sudo = isRoot ? '' : 'sudo ';
  return `orvane build: missing Debian packages: ${names}; install them with: ${sudo}apt-get install -y ${names}`;
}

module.exports = { packageList, missingDebianPackages, missingPackagesLine };
