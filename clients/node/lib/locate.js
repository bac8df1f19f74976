// Finding and starting the back-end programs.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);

// The binaries live in a package per platform, installed by npm as an optional dependency. macOS
// has one package for both processors: its files are universal (x86_64 and arm64 in one), so an
// Electron universal build finds the same bytes in both halves.
export function platformFolder(platform, arch) {
  return platform === 'darwin' ? 'darwin' : `${platform}-${arch}`;
}
export function platformPackage(platform, arch) {
  return `@kestrelfox/backend-${platformFolder(platform, arch)}`;
}

// The platforms a binary package is published for, as `${process.platform}-${process.arch}`.
export const shippedPlatforms = [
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

// Inside a packed Electron app the packages resolve into app.asar, which a child process cannot
// run from; the files that asarUnpack kept out of the archive sit in app.asar.unpacked.
export function asarUnpacked(file) {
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

// The program's file: the explicit path when given, else the one in the platform package.
export function programFile(name, options = {}) {
  if (options.path !== undefined) {
    if (typeof options.path !== 'string' || options.path === '') {
      throw new TypeError('path must be a non-empty string');
    }
    return options.path;
  }
  const platform = options.platform ?? (process.env.KESTRELFOX_BACKEND_PLATFORM || process.platform);
  const arch = options.arch ?? (process.env.KESTRELFOX_BACKEND_ARCH || process.arch);
  if (!shippedPlatforms.includes(`${platform}-${arch}`)) {
    throw new Error(`There is no ${name} for ${platform}-${arch}: ${notShipped(platform, arch)}`);
  }
  const pkg = platformPackage(platform, arch);
  let dir;
  try {
    dir = path.dirname(require.resolve(`${pkg}/package.json`));
  } catch {
    throw new Error(
      `${pkg} is not installed, so there is no ${name} for ${platform}-${arch}; npm installs ` +
        'it with @kestrelfox/backend on that platform, or pass the program with the path option',
    );
  }
  return asarUnpacked(path.join(dir, 'bin', name + (platform === 'win32' ? '.exe' : '')));
}

// Starts a program with piped standard streams; a launcher (such as wine) gets the file as its
// last argument.
export function startProgram(name, options = {}, stdin = 'pipe') {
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

// Collects a child's output and its end: { status, signal, stdout, stderr } as Buffers. Rejects
// only when the program could not be started.
export function finished(child) {
  const out = [];
  const err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status, signal) => {
      resolve({ status, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err) });
    });
  });
}
