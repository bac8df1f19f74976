// What a desktop throws at the programs: a front end that closes its pipes early, and a standard
// input that cannot be read. The agent's closed standard output and "Exit" racing the end of input,
// and the descriptors a started program inherits, are tested in the programs' own suites.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start, collect, isWindowsBuild } from '../lib/proc.mjs';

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
// input: the platform's text in place of "EOF", and each program's read-failure status.
test('a standard input that cannot be read ends with the read failure\'s text', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-faults-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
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
});
