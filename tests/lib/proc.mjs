// Starts the built programs the way the front end does: through pipes, reading raw bytes.
// KF_BIN_DIR (the shipped programs), KF_TEST_BIN_DIR (the tests' own helper programs),
// KF_EXE_SUFFIX and KF_EMULATOR (Wine for the Windows build, qemu-user for the ARM builds) come
// from CTest.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

// The agent's first message as it writes it, its line feed included: the one copy of that line,
// which the C++ tests read too.
export const firstMessageLine = readFileSync(
  new URL('../fixtures/hostgauge/first-message.jsonl', import.meta.url),
  'latin1',
);

export const binDir = process.env.KF_BIN_DIR ?? path.resolve('build/release/bin');
export const testBinDir = process.env.KF_TEST_BIN_DIR ?? path.join(binDir, '../tests');
export const exeSuffix = process.env.KF_EXE_SUFFIX ?? '';
// In the ARM lanes with binfmt_misc registered the kernel starts the programs through qemu-user
// by itself, as on the machine they are built for; otherwise the emulator is their launcher.
export const emulator = process.env.KF_QEMU_BINFMT === '1' ? '' : (process.env.KF_EMULATOR ?? '');
export const isWindowsBuild = exeSuffix === '.exe';
// The npm package's name for the build's platform ("linux-arm64"), as process.platform and
// process.arch would be on its machine.
export const buildPlatform = process.env.KF_PLATFORM ?? `${process.platform}-${process.arch}`;
// A native build on a Mac runs these tests too; what they read of Linux (/proc, procps, setpriv)
// is not there.
export const isMacBuild = buildPlatform.startsWith('darwin-');
export const sanitized = (process.env.KF_SANITIZE ?? '') !== '';

// Whether Wine may lay a start out so that it fails before the program runs (tests/lib/wine-run
// says why): only where the tests' launcher says it cannot turn address randomization off, or
// where the Windows programs are started through another launcher than it.
export function wineStartsMayFail() {
  if (!isWindowsBuild || !emulator) return false;
  if (path.basename(emulator) !== 'wine-run') return true;
  return spawnSync(emulator, ['--fixed-addresses']).status !== 0;
}

const shipped = ['hostgauge', 'loadscan', 'appstarter'];

// A shipped program's path, or a test helper's (they are built apart from the shipped ones).
export function programPath(name) {
  return path.join(shipped.includes(name) ? binDir : testBinDir, name + exeSuffix);
}

// Starts a program; with an emulator the program path becomes its first argument.
export function start(name, { env, cwd, stdio } = {}) {
  const program = programPath(name);
  const [cmd, args] = emulator ? [emulator, [program]] : [program, []];
  return spawn(cmd, args, {
    env: env ?? process.env,
    cwd,
    stdio: stdio ?? ['pipe', 'pipe', 'pipe'],
  });
}

// Collects a child's output and waits for it to end: { status, signal, stdout, stderr } with
// stdout and stderr as Buffers. A child still running after timeoutMs is killed and the promise
// rejects, so a hang fails the test instead of stalling the run.
export function collect(child, { timeoutMs = 20000 } = {}) {
  const out = [];
  const err = [];
  child.stdout?.on('data', (d) => out.push(d));
  child.stderr?.on('data', (d) => err.push(d));
  child.stdin?.on('error', () => {}); // the program may end before it reads everything
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`timed out after ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err) });
    });
  });
}

// Runs a program to its end with `input` (string or Buffer) written at once and stdin closed,
// unless keepStdinOpen is set.
export async function run(name, { input, keepStdinOpen = false, timeoutMs, env, cwd } = {}) {
  const child = start(name, { env, cwd });
  const done = collect(child, { timeoutMs });
  if (input !== undefined) child.stdin.write(input);
  if (!keepStdinOpen) child.stdin.end();
  return done;
}

// Reads a child's standard output line by line (lines without their 0x0A, as Buffers).
export function lineReader(stream) {
  let pending = Buffer.alloc(0);
  const lines = [];
  const waiters = [];
  let ended = false;
  stream.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    let i;
    while ((i = pending.indexOf(0x0a)) >= 0) {
      lines.push(pending.subarray(0, i));
      pending = pending.subarray(i + 1);
    }
    while (waiters.length && lines.length) waiters.shift().resolve(lines.shift());
  });
  stream.on('end', () => {
    ended = true;
    while (waiters.length) waiters.shift().reject(new Error('stream ended'));
  });
  return {
    // Resolves with the next line, rejects when the stream ends first or after timeoutMs.
    next(timeoutMs = 20000) {
      if (lines.length) return Promise.resolve(lines.shift());
      if (ended) return Promise.reject(new Error('stream ended'));
      return new Promise((resolve, reject) => {
        const w = { resolve, reject };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no line within ${timeoutMs} ms`));
        }, timeoutMs);
        w.resolve = (l) => (clearTimeout(timer), resolve(l));
        w.reject = (e) => (clearTimeout(timer), reject(e));
        waiters.push(w);
      });
    },
    // Bytes received after the last complete line.
    rest: () => pending,
  };
}
