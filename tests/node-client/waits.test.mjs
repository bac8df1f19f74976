// The client's own waits and checks, against stand-in programs (shell scripts) that do what the
// real ones must not: never answer, never write, leave a process behind that holds their pipes.
// A missed deadline must reject with its code, end the child and wait for nothing; the file is
// checked before anything is spawned.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { errorCodes, relaunch, scanBusyProcesses, startStatusAgent } from '../../clients/node/index.js';
import { programFile } from '../../clients/node/lib/locate.js';
import { client } from './support.mjs';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-waits-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function script(name, body, mode = 0o755) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode });
  fs.chmodSync(file, mode);
  return file;
}

const first = `printf '%s\\n' '{"controle":"ready"}'`;
const silent = script('silent', `${first}\nexec cat >/dev/null`);
const mute = script('mute', 'exec sleep 60');
// Its child keeps the pipes open after it was ended: the child's 'close' does not come, as for a
// Windows program whose driver request holds it.
const pidFile = path.join(dir, 'holder.pid');
const holder = script('holder', `${first}\nsleep 60 & echo $! > '${pidFile}'\nexec cat >/dev/null`);

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function gone(child) {
  for (let i = 0; i < 200 && child.exitCode === null && child.signalCode === null; i++) await sleep(10);
  return child.exitCode !== null || child.signalCode !== null;
}

test('a request that is never answered rejects with its code and the agent is ended', async () => {
  const agent = startStatusAgent({ path: silent });
  await agent.ready;
  const pending = agent.request('other');
  await assert.rejects(agent.request('refresh', { timeout: 200 }), { code: errorCodes.timeout });
  // The requests in line behind it, before it and after it are all given up.
  await assert.rejects(pending, { code: errorCodes.closed });
  await assert.rejects(agent.request(), { code: errorCodes.closed });
  const end = await agent.ended;
  assert.equal(end.reason, 'timeout');
  assert.equal(end.error.code, errorCodes.closed);
  assert.equal(end.error.cause.code, errorCodes.timeout);
  assert.ok(await gone(agent.child), 'the child is still running');
  await assert.rejects(agent.close(), { code: errorCodes.closed });
});

test('a first message that never comes rejects ready by its deadline', async () => {
  const agent = startStatusAgent({ path: mute, timeout: 200 });
  await assert.rejects(agent.ready, { code: errorCodes.timeout });
  assert.equal((await agent.ended).reason, 'timeout');
  assert.ok(await gone(agent.child));
});

test('a process that holds its pipes after the kill is not waited for', async () => {
  const agent = startStatusAgent({ path: holder });
  await agent.ready;
  let closed = false;
  agent.child.on('close', () => (closed = true));
  await assert.rejects(agent.request('refresh', { timeout: 200 }), { code: errorCodes.timeout });
  assert.equal((await agent.ended).reason, 'timeout');
  // Rejected and ended while the pipes are still held: nothing waited for the child's close.
  const held = Number(fs.readFileSync(pidFile, 'utf8'));
  assert.ok(alive(held), 'the pipes\' holder is already gone');
  assert.equal(closed, false);
  process.kill(held, 'SIGKILL');
});

test('an aborted request drops its answer, and the agent goes on', async () => {
  const echo = script('echo', `${first}\nwhile read -r line; do printf '{"controle":"%s"}\\n' "$line"; done`);
  const agent = startStatusAgent({ path: echo });
  const controller = new AbortController();
  const dropped = agent.request('a', { signal: controller.signal });
  controller.abort();
  await assert.rejects(dropped, { code: errorCodes.aborted, name: 'AbortError' });
  await assert.rejects(agent.request('b', { signal: AbortSignal.abort() }), { code: errorCodes.aborted });
  assert.equal((await agent.request('c')).controle, 'c');
  // The start options' signal ends the agent itself.
  const stop = new AbortController();
  const other = startStatusAgent({ path: echo, signal: stop.signal });
  await other.ready;
  stop.abort();
  assert.equal((await other.ended).reason, 'aborted');
  await assert.rejects(other.request(), { code: errorCodes.closed });
  agent.child.kill();
  assert.equal((await agent.ended).reason, 'failed');
});

test('close() that is not obeyed rejects by its deadline and ends the agent', async () => {
  const agent = startStatusAgent({ path: holder });
  await agent.ready;
  await assert.rejects(agent.close({ timeout: 200 }), { code: errorCodes.timeout });
  assert.equal((await agent.ended).reason, 'timeout');
  process.kill(Number(fs.readFileSync(pidFile, 'utf8')), 'SIGKILL');
});

test('the one-shot calls are bounded too', async () => {
  const mutePath = { path: mute, timeout: 200 };
  await assert.rejects(scanBusyProcesses(mutePath), { code: errorCodes.timeout });
  await assert.rejects(relaunch(['x'], mutePath), { code: errorCodes.timeout });
  await assert.rejects(scanBusyProcesses({ path: mute, signal: AbortSignal.abort() }), { code: errorCodes.aborted });
  await assert.rejects(relaunch(['x'], { path: mute, signal: AbortSignal.abort() }), { code: errorCodes.aborted });
  await assert.rejects(scanBusyProcesses({ path: mute, timeout: -1 }), TypeError);
});

test('a forgotten idle agent made with unref lets Node end', () => {
  const code = `
    const { startStatusAgent } = require(${JSON.stringify(path.join(client, 'index.js'))});
    const agent = startStatusAgent({ path: ${JSON.stringify(silent)}, unref: true });
    agent.ready.then((m) => console.log(m.controle, agent.child.pid));`;
  // The time limit only keeps a hang from stalling the run.
  const r = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.error, undefined, 'Node was kept alive');
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^ready \d+\n$/);
});

test('the program file is checked before anything is spawned, each fault with its code', () => {
  const asarFile = path.join(dir, 'resources/app.asar/node_modules/p/bin/hostgauge');
  fs.mkdirSync(path.dirname(asarFile), { recursive: true });
  fs.copyFileSync(silent, asarFile);
  const unpacked = path.join(dir, 'resources2/app.asar.unpacked/node_modules/p/bin/hostgauge');
  fs.mkdirSync(path.dirname(unpacked), { recursive: true });
  fs.copyFileSync(silent, unpacked);
  const plain = script('plain', 'exit 0', 0o644);
  const cases = [
    [{ path: asarFile }, errorCodes.inAsar, /asarUnpack": \["\*\*\/node_modules\/@kestrelfox\/backend-\*\/\*\*"\]/],
    [{ path: plain }, errorCodes.notExecutable, /not executable \(mode 644\)/],
    [{ path: path.join(dir, 'none') }, errorCodes.notInstalled, /There is no hostgauge at/],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => startStatusAgent(options), (e) => {
      assert.equal(e.code, code, e.message);
      assert.match(e.message, message);
      return true;
    });
  }
  // The unpacked copy is the one used; a launcher reads a file that need not be executable.
  const packed = unpacked.replace('app.asar.unpacked', 'app.asar');
  assert.equal(programFile('hostgauge', { path: packed }), unpacked);
  assert.equal(programFile('hostgauge', { path: plain, launcher: 'sh' }), plain);
});
