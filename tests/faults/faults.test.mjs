// What a desktop throws at the programs: a front end that closes its pipes early, and a standard
// input that cannot be read. The agent's closed standard output and "Exit" racing the end of input,
// and the descriptors a started program inherits, are tested in the programs' own suites.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { start, collect, isWindowsBuild, programPath, sanitized } from '../lib/proc.mjs';

test('loadscan with standard output closed still ends with 0 after its wait', async () => {
  const child = start('loadscan', { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.destroy();
  const r = await collect(child, { timeoutMs: 30000 });
  assert.equal(r.status, 0);
});

test('appstarter with standard output closed still tries every entry', { skip: isWindowsBuild && 'the started programs are shell scripts' }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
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
});

// A standard input that cannot be read at all (here a folder) is a read failure, not the end of
// input: the platform's text in place of "EOF", worded alike by both programs, and each program's
// read-failure status.
test('a standard input that cannot be read ends with the read failure\'s text', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    // [program, status, standard output]
    ['hostgauge', 6, /^\{"controle":"ready",.*\}\n$/],
    ['appstarter', 1, /^$/],
  ];
  const texts = [];
  for (const [name, status, stdout] of cases) {
    const fd = fs.openSync(dir, 'r');
    try {
      const r = await collect(start(name, { stdio: [fd, 'pipe', 'pipe'] }));
      const stderr = r.stderr.toString();
      assert.equal(r.status, status, `${name}: ${stderr}`);
      assert.match(stderr, /^Erro ao ler mensagem: .+\n$/, name);
      assert.notEqual(stderr, 'Erro ao ler mensagem: EOF\n', name);
      assert.match(r.stdout.toString(), stdout, name);
      texts.push(stderr);
    } finally {
      fs.closeSync(fd);
    }
  }
  assert.equal(texts[0], texts[1]);
  if (!isWindowsBuild) assert.equal(texts[0], 'Erro ao ler mensagem: read /dev/stdin: Is a directory\n');
});

// Input that never ends its line or request: standard input on /dev/zero. Reading stops at 16 MiB,
// or earlier when memory runs out (an address-space limit), with the read failure's status and a
// text that names the cause; never an abort.
test('standard input on /dev/zero ends with the read failure, also under a memory limit', { skip: sanitized && 'a sanitizer reserves far more address space than the limit' }, async () => {
  const cases = [
    // [program, status, address-space limit in KiB or none, failure text]
    ['hostgauge', 6, null, 'line longer than 16777216 bytes'],
    ['appstarter', 1, null, 'request longer than 16777216 bytes'],
    ['hostgauge', 6, 262144, 'line longer than 16777216 bytes'],
    ['appstarter', 1, 262144, 'request longer than 16777216 bytes'],
    // Too little for 16 MiB: the allocation itself fails.
    ['hostgauge', 6, 20000, 'out of memory'],
    ['appstarter', 1, 20000, 'out of memory'],
  ];
  for (const [name, status, limit, failure] of cases) {
    // Wine itself needs far more address space than any such limit.
    if (limit && isWindowsBuild) continue;
    const zero = fs.openSync('/dev/zero', 'r');
    try {
      const stdio = [zero, 'pipe', 'pipe'];
      const child = limit
        ? spawn('sh', ['-c', 'ulimit -v "$0" && exec "$1"', String(limit), programPath(name)], { stdio })
        : start(name, { stdio });
      const r = await collect(child, { timeoutMs: 60000 });
      const label = `${name} ${limit ?? 'no limit'}`;
      assert.equal(r.stderr.toString(), `Erro ao ler mensagem: ${failure}\n`, label);
      assert.equal(r.status, status, label);
    } finally {
      fs.closeSync(zero);
    }
  }
});

// A caller that hands over non-blocking pipes (O_NONBLOCK set before the start), here real pipes
// between cat and the program, and a reader that is slow to take the answers: nothing is lost or
// cut, and an empty standard input is waited on.
const nonblockExec = programPath('nonblock_exec');
const linuxOnly = isWindowsBuild && 'sets O_NONBLOCK, which Windows pipes do not have';

test('hostgauge answers every request whole on non-blocking pipes with a slow reader', { skip: linuxOnly }, async () => {
  const count = 3000;
  // The program's status comes back on standard error after its own text.
  const script = '{ cat | "$0" "$1"; echo "status $?" >&2; } | cat';
  const child = spawn('sh', ['-c', script, nonblockExec, programPath('hostgauge')]);
  const done = collect(child, { timeoutMs: 120000 });
  child.stdout.pause();
  const requests = Array.from({ length: count }, (_, i) => `r${i}\n`).join('');
  child.stdin.end(requests + 'Exit\n');
  // Let the pipes fill and the program meet a full one, then read slowly.
  await new Promise((r) => setTimeout(r, 1000));
  const slow = setInterval(() => {
    child.stdout.resume();
    setTimeout(() => child.stdout.pause(), 5);
  }, 20);
  const r = await done.finally(() => clearInterval(slow));
  assert.equal(r.stderr.toString(), 'status 0\n');
  const lines = r.stdout.toString().split('\n');
  assert.equal(lines.pop(), '', 'the output ends with a whole line');
  assert.equal(lines.length, count + 1);
  lines.forEach((line, i) => {
    assert.equal(JSON.parse(line).controle, i === 0 ? 'ready' : `r${i - 1}`);
  });
});

test('appstarter waits for its request on a non-blocking standard input', { skip: linuxOnly }, async () => {
  const script = '{ (sleep 0.5; printf "true???true*") | "$0" "$1"; echo "status $?" >&2; } | cat';
  const child = spawn('sh', ['-c', script, nonblockExec, programPath('appstarter')], {
    env: { ...process.env, PATH: '/usr/bin:/bin' },
  });
  const r = await collect(child);
  assert.equal(r.stderr.toString(), 'status 0\n');
  assert.equal(r.stdout.toString(), 'Iniciado: true\nIniciado: true\n');
});
