'use strict';
// Finding and starting the back-end programs. CommonJS, and no import.meta anywhere, so that the
// same file serves require(), import (through index.mjs) and a bundler's CommonJS output.
// In an ESM bundle the bundler's require cannot load Node's own modules; Node 20.16 and later
// hands them out without it, so such a bundle gets as far as the lookup, whose error says what to do.
const { spawn } = process.getBuiltinModule?.('node:child_process') ?? require('node:child_process');
const fs = process.getBuiltinModule?.('node:fs') ?? require('node:fs');
const path = process.getBuiltinModule?.('node:path') ?? require('node:path');
const { KestrelfoxError, codes } = require('./errors.js');
const { abandon, bound } = require('./deadline.js');

// The binaries live in a package per platform, installed by npm as an optional dependency. macOS
// has one package for both processors: its files are universal (x86_64 and arm64 in one), so an
// Electron universal build finds the same bytes in both halves.
function platformFolder(platform, arch) {
  return platform === 'darwin' ? 'darwin' : `${platform}-${arch}`;
}
function platformPackage(platform, arch) {
  return `@kestrelfox/backend-${platformFolder(platform, arch)}`;
}

// The platforms a binary package is published for, as `${process.platform}-${process.arch}`.
const shippedPlatforms = [
  'darwin-arm64', 'darwin-x64', 'linux-arm', 'linux-arm64', 'linux-x64', 'win32-arm64', 'win32-x64',
];

// Why a platform has no binary package, for the error that says so.
function notShipped(platform, arch) {
  const why =
    platform === 'win32' && arch === 'ia32'
      ? '32-bit Windows is not shipped (an app built for ia32 gets this error; build it for x64 or arm64)'
      : `no @kestrelfox/backend package is published for ${platform}-${arch}`;
  return `${why}; the platforms with programs are ${shippedPlatforms.join(', ')}`;
}

const unpackGlob = '**/node_modules/@kestrelfox/backend-*/**';

// Inside a packed Electron app the packages resolve into app.asar, which a child process cannot
// run from; the files that asarUnpack kept out of the archive sit in app.asar.unpacked.
function asarUnpacked(file) {
  return file.replace(/([\\/])app\.asar(?=[\\/])/, '$1app.asar.unpacked');
}

function launcherOf(options) {
  const launcher = options.launcher ?? process.env.KESTRELFOX_BACKEND_LAUNCHER;
  if (launcher === undefined || launcher === '') return [];
  if (typeof launcher === 'string') return [launcher];
  if (!Array.isArray(launcher) || launcher.length === 0 || launcher.some((a) => typeof a !== 'string')) {
    throw new TypeError('launcher must be a command or a non-empty array of strings');
  }
  return launcher;
}

function bundledError(pkg, cause) {
  return new KestrelfoxError(
    codes.bundled,
    `@kestrelfox/backend cannot look up ${pkg} from inside this bundle (the bundler replaced ` +
      'require.resolve): keep @kestrelfox/backend* external in the bundler\'s settings, so that ' +
      'they load from node_modules',
    { cause },
  );
}

// The folder of an installed package, or null when it is not installed. A bundler that takes
// over require (webpack's, rollup's, esbuild's ESM output) cannot find a package at run time;
// that is told apart from a package that is missing.
function packageFolder(pkg) {
  if (typeof __webpack_require__ === 'function') throw bundledError(pkg);
  let file;
  try {
    file = require.resolve(`${pkg}/package.json`);
  } catch (e) {
    if (e?.code === 'MODULE_NOT_FOUND') return null;
    throw bundledError(pkg, e);
  }
  if (typeof file !== 'string' || !path.isAbsolute(file)) throw bundledError(pkg);
  return path.dirname(file);
}

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The program file must be there, outside app.asar, and executable before anything is spawned:
// the spawn's own errors (ENOENT, EACCES) would not say which packing step went wrong.
function checkedProgram(name, file, { launched, pkg }) {
  const unpacked = asarUnpacked(file);
  if (unpacked !== file && !isFile(unpacked)) {
    if (isFile(file)) {
      throw new KestrelfoxError(
        codes.inAsar,
        `${name} is inside app.asar (${file}), where no program can be started: keep the binary ` +
          `packages unpacked, with electron-builder "asarUnpack": ["${unpackGlob}"], with ` +
          `Electron Forge packagerConfig.asar.unpack: "${unpackGlob}"`,
      );
    }
  }
  if (!isFile(unpacked)) {
    const owner = pkg ? `${pkg} is installed without it` : 'the path option names no file';
    throw new KestrelfoxError(codes.notInstalled, `There is no ${name} at ${unpacked}: ${owner}`);
  }
  // A launcher (such as wine) reads the file; it need not be executable itself. Windows has no
  // execute bit to check.
  if (!launched && process.platform !== 'win32') {
    try {
      fs.accessSync(unpacked, fs.constants.X_OK);
    } catch {
      const mode = (fs.statSync(unpacked).mode & 0o777).toString(8);
      throw new KestrelfoxError(
        codes.notExecutable,
        `${name} at ${unpacked} is not executable (mode ${mode}): whatever copied the package ` +
          'lost its execute bits; keep the files\' modes (npm and electron-builder do) or chmod 755 them',
      );
    }
  }
  return unpacked;
}

// The program's file: the explicit path when given, else the one in the platform package.
function programFile(name, options = {}) {
  const launched = launcherOf(options).length > 0;
  if (options.path !== undefined) {
    if (typeof options.path !== 'string' || options.path === '') {
      throw new TypeError('path must be a non-empty string');
    }
    return checkedProgram(name, options.path, { launched });
  }
  const platform = options.platform ?? (process.env.KESTRELFOX_BACKEND_PLATFORM || process.platform);
  const arch = options.arch ?? (process.env.KESTRELFOX_BACKEND_ARCH || process.arch);
  if (!shippedPlatforms.includes(`${platform}-${arch}`)) {
    throw new KestrelfoxError(codes.notShipped, `There is no ${name} for ${platform}-${arch}: ${notShipped(platform, arch)}`);
  }
  const pkg = platformPackage(platform, arch);
  const dir = packageFolder(pkg);
  if (dir === null) {
    throw new KestrelfoxError(
      codes.notInstalled,
      `${pkg} is not installed, so there is no ${name} for ${platform}-${arch}; npm installs ` +
        'it with @kestrelfox/backend on that platform, or pass the program with the path option',
    );
  }
  return checkedProgram(name, path.join(dir, 'bin', name + (platform === 'win32' ? '.exe' : '')), { launched, pkg });
}

// Starts a program with piped standard streams; a launcher (such as wine) gets the file as its
// last argument. Throws the lookup's coded errors.
function startProgram(name, options = {}, stdin = 'pipe') {
  const file = programFile(name, options);
  const [command, ...args] = [...launcherOf(options), file];
  const child = spawn(command, args, {
    cwd: options.cwd,
    env: options.env ?? process.env,
    stdio: [stdin, 'pipe', 'pipe'],
    windowsHide: true,
  });
  // A program that ends early closes its input; the exit status says why, not EPIPE.
  child.stdin?.on('error', () => {});
  return child;
}

function startFailed(name, cause) {
  return new KestrelfoxError(codes.startFailed, `${name} could not be started: ${cause.message}`, { cause });
}

// Runs a program to its end within the options' timeout and signal: { status, signal, stdout,
// stderr } (Buffers). A missed deadline ends the child and rejects at once, without waiting for
// the child to go.
function finished(name, child, options, fallback) {
  const out = [];
  const err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  return new Promise((resolve, reject) => {
    const stop = bound(options, fallback, name, (e) => {
      abandon(child);
      reject(e);
    });
    child.on('error', (e) => {
      stop();
      reject(startFailed(name, e));
    });
    child.on('close', (status, signal) => {
      stop();
      resolve({ status, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err) });
    });
  });
}

module.exports = {
  platformFolder,
  platformPackage,
  shippedPlatforms,
  unpackGlob,
  asarUnpacked,
  programFile,
  startProgram,
  startFailed,
  finished,
};
