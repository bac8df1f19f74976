// What a desktop throws at the programs: a front end that closes its pipes early or keeps extra
// descriptors open, and "Exit" racing the end of input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start, collect, run, lineReader, isWindowsBuild, sanitized } from '../lib/proc.mjs';

// Under Wine every start costs tens of milliseconds, and sanitizers slow each run; the race is
// still exercised, just fewer times.
const exitRuns = isWindowsBuild ? 100 : sanitized ? 300 : 1000;

// Under Wine a start now and then fails before the program runs: status 1 and not one byte on
// either stream, seen with a trivial program too. The agent cannot end that way: its first act is
// writing its first message, and its only status 1 comes with the battery message. Such runs are
// counted apart; anything else fails, and so does a share of them too large for Wine's rare slip.
const wineStartFailed = (r) =>
  isWindowsBuild && r.status === 1 && r.stdout.length === 0 && r.stderr.length === 0;
const firstLineOnly = (out) =>
  out.indexOf(0x0a) === out.length - 1 && out.includes('"controle":"ready"');

test(`"Exit" then end of input ends with 0 and nothing on standard error (${exitRuns} runs)`, async (t) => {
  const failures = [];
  const wineFailed = [];
  const one = async (i) => {
    const r = await run('hostgauge', { input: 'Exit\n' });
    if (wineStartFailed(r)) {
      wineFailed.push(i);
    } else if (r.status !== 0 || r.stderr.length !== 0 || !firstLineOnly(r.stdout)) {
      failures.push(`run ${i}: status ${r.status}, stderr ${JSON.stringify(r.stderr.toString())}, stdout ${JSON.stringify(r.stdout.toString().slice(0, 80))}`);
    }
  };
  const parallel = 4;
  for (let i = 0; i < exitRuns; i += parallel) {
    await Promise.all(Array.from({ length: Math.min(parallel, exitRuns - i) }, (_, k) => one(i + k)));
  }
  if (wineFailed.length) t.diagnostic(`Wine could not start runs ${wineFailed.join(', ')}`);
  assert.deepEqual(failures, []);
  assert.ok(wineFailed.length <= exitRuns / 20, `${wineFailed.length} of ${exitRuns} runs never started`);
});

test('hostgauge goes on after its reader closes standard output, and ends with 0 on Exit', async () => {
  const child = start('hostgauge');
  const done = collect(child);
  const lines = lineReader(child.stdout);
  await lines.next(); // the first message
  child.stdout.destroy();
  for (let i = 0; i < 200; i++) child.stdin.write(`after-close-${i}\n`);
  child.stdin.end('Exit\n');
  const r = await done;
  assert.equal(r.status, 0);
  assert.equal(r.stderr.toString(), '');
});

test('loadscan with standard output closed still ends with 0 after its wait', async () => {
  const child = start('loadscan', { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.destroy();
  const r = await collect(child, { timeoutMs: 30000 });
  assert.equal(r.status, 0);
});

test('appstarter with standard output closed still tries every entry', { skip: isWindowsBuild && 'the started programs are shell scripts' }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  const scripts = [1, 2, 3].map((i) => {
    const p = path.join(dir, `mark${i}.sh`);
    fs.writeFileSync(p, `#!/bin/sh\ntouch "${dir}/started${i}"\n`, { mode: 0o755 });
    return p;
  });
  const child = start('appstarter');
  child.stdout.destroy();
  const done = collect(child);
  child.stdin.end(scripts.join('???') + '*');
  const r = await done;
  assert.equal(r.status, 0);
  for (let i = 1; i <= 3; i++) {
    const marker = path.join(dir, `started${i}`);
    for (let t = 0; t < 100 && !fs.existsSync(marker); t++) await new Promise((s) => setTimeout(s, 50));
    assert.ok(fs.existsSync(marker), `entry ${i} was not started`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a program started by appstarter inherits none of the front end\'s extra descriptors', { skip: isWindowsBuild && 'checked with /proc on Linux' }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  const report = path.join(dir, 'fds');
  const script = path.join(dir, 'fds.sh');
  // A child lists the shell's descriptors from outside it, so no redirection of the shell's own
  // shows up in the listing; the trailing command keeps the shell from exec'ing the child.
  fs.writeFileSync(script, `#!/bin/sh\nsh -c 'ls -l /proc/$PPID/fd > "${report}.tmp" && mv "${report}.tmp" "${report}"'\ntrue\n`, { mode: 0o755 });
  // Two extra pipes, as a front end that spawns with more than three stdio entries leaves them.
  const child = start('appstarter', { stdio: ['pipe', 'pipe', 'pipe', 'pipe', 'pipe'] });
  const done = collect(child);
  child.stdin.end(script + '*');
  const r = await done;
  assert.equal(r.status, 0, r.stderr.toString());
  for (let t = 0; t < 100 && !fs.existsSync(report); t++) await new Promise((s) => setTimeout(s, 50));
  const fds = [...fs.readFileSync(report, 'utf8').matchAll(/ (\d+) -> (.*)$/gm)].map((m) => [m[1], m[2]]);
  const byFd = Object.fromEntries(fds);
  for (const fd of ['0', '1', '2']) assert.equal(byFd[fd], '/dev/null', `descriptor ${fd}`);
  const leaked = fds.filter(([, target]) => /^(pipe|socket):/.test(target));
  assert.deepEqual(leaked, []);
  fs.rmSync(dir, { recursive: true, force: true });
});

// A standard input that cannot be read at all (here a folder) is a read failure, not the end of
// input: the platform's text in place of "EOF", and each program's read-failure status.
test('a standard input that cannot be read ends with the read failure\'s text', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  const cases = [
    // [program, status, standard output]
    ['hostgauge', 6, /^\{"controle":"ready",.*\}\n$/],
    ['appstarter', 1, /^$/],
  ];
  for (const [name, status, stdout] of cases) {
    const fd = fs.openSync(dir, 'r');
    try {
      const r = await collect(start(name, { stdio: [fd, 'pipe', 'pipe'] }));
      const stderr = r.stderr.toString();
      assert.equal(r.status, status, `${name}: ${stderr}`);
      assert.match(stderr, /^Erro ao ler mensagem: .+\n$/, name);
      assert.notEqual(stderr, 'Erro ao ler mensagem: EOF\n', name);
      assert.match(r.stdout.toString(), stdout, name);
    } finally {
      fs.closeSync(fd);
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
});
