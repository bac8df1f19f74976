// A short check that each built program starts and answers, for builds whose whole test suite
// cannot run here (the Windows ARM64 programs, under Wine in an arm64 root under qemu-user, where
// every start takes seconds). The programs come from KF_BIN_DIR, KF_EXE_SUFFIX and KF_EMULATOR
// (tests/lib/proc.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collect, isWindowsBuild, lineReader, run, start } from '../lib/proc.mjs';

// Starts under emulation are slow and the machine may be loaded: generous, but a hang still fails.
const timeoutMs = 180000;

test('hostgauge: the first message, a request answered with every field, Exit ends with 0', async () => {
  const child = start('hostgauge');
  const done = collect(child, { timeoutMs });
  const lines = lineReader(child.stdout);
  const first = JSON.parse((await lines.next(timeoutMs)).toString('utf8'));
  assert.equal(first.controle, 'ready');
  child.stdin.write('refresh\n');
  const answer = JSON.parse((await lines.next(timeoutMs)).toString('utf8'));
  assert.equal(answer.controle, 'refresh');
  assert.deepEqual(Object.keys(answer), Object.keys(first));
  assert.ok(answer.threadsCPU > 0 && answer.ramTotal > 0, JSON.stringify(answer));
  child.stdin.write('Exit\n'); // input stays open, as the front end leaves it
  const r = await done;
  assert.equal(r.status, 0, `stderr: ${r.stderr}`);
  assert.equal(r.stderr.length, 0, `stderr: ${r.stderr}`);
});

test('loadscan: one line of names, then status 0', async () => {
  const r = await run('loadscan', { timeoutMs });
  assert.equal(r.status, 0, `stderr: ${r.stderr}`);
  assert.equal(r.stderr.length, 0, `stderr: ${r.stderr}`);
  assert.equal(r.stdout.indexOf(0x0a), r.stdout.length - 1, `not one line: ${r.stdout}`);
  assert.equal(r.stdout.indexOf(0x0d), -1);
});

test('appstarter: a relaunch request for a missing program is answered, status 0', async () => {
  const where = isWindowsBuild ? '%PATH%' : '$PATH';
  const r = await run('appstarter', { input: 'kf_nope???*', timeoutMs });
  assert.equal(r.stderr.toString(), `Erro ao iniciar kf_nope: exec: "kf_nope": executable file not found in ${where}`);
  assert.equal(r.stdout.length, 0);
  assert.equal(r.status, 0);
});
