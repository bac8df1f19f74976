// The npm package's API against this build's programs, as an Electron main process uses it.
// Every status message the tests receive is checked against the shipped schema.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  AgentError,
  relaunch,
  relaunchClose,
  scanBusyProcesses,
  startStatusAgent,
  watchStatus,
} from '../../clients/node/index.js';
import { mountLauncher, mountSkipReason } from '../lib/mount.mjs';
import { emulator, isWindowsBuild, programPath } from '../lib/proc.mjs';
import { optionsFor, repo, statusValidator } from './support.mjs';

const check = statusValidator();
const ask = (agent, text) => agent.request(text).then(check);

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-client-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('answers keep the order of 1,000 pipelined requests', async () => {
  const agent = startStatusAgent(optionsFor('hostgauge'));
  assert.equal(check(await agent.ready).controle, 'ready');
  const texts = Array.from({ length: 1000 }, (_, i) => (i % 10 === 0 ? ` \t r${i} é\u3000` : `r${i}`));
  const answers = await Promise.all(texts.map((t) => ask(agent, t)));
  assert.deepEqual(
    answers.map((a) => a.controle),
    texts.map((t) => t.replace(/^[ \t]+|[ \t\u3000]+$/g, '')),
  );
  await agent.close();
  assert.equal(agent.child.exitCode, 0);
});

test('refused requests send nothing; close() answers what is pending, then ends with 0', async () => {
  const agent = startStatusAgent(optionsFor('hostgauge'));
  await agent.ready;
  await assert.rejects(agent.request('one\ntwo'), RangeError);
  await assert.rejects(agent.request(' Exit\r'), /use close\(\)/);
  // Had any of them reached the agent, this answer would be another's or never come.
  assert.equal((await ask(agent, 'after')).controle, 'after');
  const pending = [ask(agent, 'p1'), ask(agent, 'p2')];
  const closed = agent.close();
  await assert.rejects(agent.request('late'), /closing/);
  assert.deepEqual((await Promise.all(pending)).map((a) => a.controle), ['p1', 'p2']);
  await closed;
  assert.equal(agent.child.exitCode, 0);
  assert.equal(agent.close(), closed);
  await assert.rejects(agent.request('later'), /closed/);
});

// Rejections of a failed agent: the pending request, a later one and close() all carry the status,
// the step and standard error's text.
async function assertAgentFailed(agent, pending, { status, step, stderr }) {
  const expected = (e) => {
    assert.ok(e instanceof AgentError, String(e));
    assert.equal(e.status, status);
    assert.equal(e.step, step);
    assert.equal(e.stderr, stderr);
    return true;
  };
  await assert.rejects(pending, expected);
  await assert.rejects(agent.request('later'), expected);
  await assert.rejects(agent.close(), expected);
}

test('the end of the agent\'s input fails every request with status 6, step input', async () => {
  const agent = startStatusAgent(optionsFor('hostgauge'));
  await agent.ready;
  agent.child.stdin.end();
  await assertAgentFailed(agent, agent.request(), {
    status: 6,
    step: 'input',
    stderr: 'Erro ao ler mensagem: EOF\n',
  });
});

// The collection's failures come from fixtures mounted over the system's files for the agent
// alone (tests/lib/mount.mjs).
const mountSkip = mountSkipReason('/proc/cpuinfo');
const fixtures = path.join(repo, 'tests/fixtures/hostgauge');

// An agent that sees `source` at `target`.
function mountedAgent(source, target) {
  return startStatusAgent(optionsFor('hostgauge', { launcher: mountLauncher(source, target) }));
}

function powerSupply(dir, tree, change = () => {}) {
  const folder = path.join(dir, 'power_supply');
  fs.cpSync(path.join(fixtures, tree, 'sys/class/power_supply'), folder, { recursive: true });
  change(folder);
  return folder;
}

function file(dir, name, text) {
  fs.writeFileSync(path.join(dir, name), text);
  return path.join(dir, name);
}

const threadsText = 'Erro ao obter número de threads da CPU: ';
const failures = [
  {
    step: 'battery',
    status: 1,
    mount: (dir) => [powerSupply(dir, 'broken-voltage'), '/sys/class/power_supply'],
    stderr: 'Erro ao obter informações da bateria: BAT0: voltage_now: not a decimal integer',
  },
  {
    step: 'logical-processors',
    status: 2,
    skip: 'the count cannot be made to fail: glibc falls back to the affinity mask (with /sys and /proc hidden), Windows to the native system information',
  },
  {
    step: 'physical-cores',
    status: 3,
    mount: (dir) => [file(dir, 'cpuinfo', ''), '/proc/cpuinfo'],
    stderr: `${threadsText}/proc/cpuinfo: no processor listed`,
  },
  {
    step: 'processor',
    status: 4,
    skip: 'on Linux the description comes from the same reading of /proc/cpuinfo as the core count, so it cannot fail once the cores were read',
  },
  {
    step: 'memory',
    status: 5,
    mount: (dir) => [file(dir, 'meminfo', 'MemTotal: 0 kB\nMemAvailable: 0 kB\n'), '/proc/meminfo'],
    stderr: 'Erro ao obter informações da memória: /proc/meminfo: no MemTotal',
  },
  {
    step: 'encoding',
    status: 7,
    // Battery figures that cannot be shown are left out; a processor clock beyond single
    // precision still cannot be encoded. Processor 4095 has no cpufreq folder, so the clock is
    // cpuinfo's own.
    mount: (dir) => [
      file(dir, 'cpuinfo', 'processor\t: 4095\nphysical id\t: 0\ncore id\t\t: 0\nmodel name\t: x\ncpu MHz\t\t: 3.5e38\n\n'),
      '/proc/cpuinfo',
    ],
    stderr: 'Erro ao converter JSON: json: unsupported value: +Inf\n',
  },
];

for (const f of failures) {
  test(`status ${f.status} is step ${f.step}`, { skip: f.skip ?? mountSkip }, async (t) => {
    const dir = tempDir(t);
    const [source, target] = f.mount(dir);
    const agent = mountedAgent(source, target);
    t.after(() => agent.child.kill('SIGKILL'));
    const stdout = [];
    agent.child.stdout.on('data', (d) => stdout.push(d));
    assert.equal(check(await agent.ready).controle, 'ready');
    const pending = agent.request();
    await assertAgentFailed(agent, pending, f);
    // Only the first message went out.
    const text = Buffer.concat(stdout).toString();
    assert.equal(text.split('\n').length, 2, text);
    assert.match(text, /^\{"controle":"ready",/);
  });
}

test('the busy list arrives before the scanner\'s closing wait is over', async (t) => {
  const dir = tempDir(t);
  // A busy program under a name of its own, which holds a comma and a line feed: it comes back as
  // one name (the Windows build's processor times read as constant under Wine, so it is only
  // looked for on Linux).
  const busy = path.join(dir, emulator ? `kfbusy${process.pid}` : `kf,busy\n${process.pid}`);
  fs.copyFileSync(programPath('loadscan_busy'), busy);
  fs.chmodSync(busy, 0o755);
  const child = emulator ? spawn(emulator, [busy], { stdio: 'ignore' }) : spawn(busy, { stdio: 'ignore' });
  t.after(() => child.kill('SIGKILL'));
  await sleep(300);

  // The launcher notes when the scanner has ended.
  const ended = path.join(dir, 'ended');
  const launcher = ['sh', '-c', `"$@"; : > '${ended}'`, 'sh', ...(emulator ? [emulator] : [])];
  const names = await scanBusyProcesses({ path: programPath('loadscan'), launcher });
  assert.equal(fs.existsSync(ended), false, 'the scanner had already ended');
  assert.ok(Array.isArray(names) && names.every((n) => typeof n === 'string'));
  if (!isWindowsBuild) assert.ok(names.includes(`kf\ufffdbusy\ufffd${process.pid}`), names.join(','));
});

const linuxStarts = isWindowsBuild && 'starts shell scripts through the Linux PATH rules';

// Scripts that note their start in <dir>/started, in a folder that is the whole PATH.
function markers(dir, names) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  for (const name of names) {
    fs.writeFileSync(path.join(bin, name), `#!/bin/sh\necho ${name} >> '${dir}/started'\n`, { mode: 0o755 });
  }
  return bin;
}

async function startedMarkers(dir, count) {
  const file = path.join(dir, 'started');
  for (let i = 0; i < 200; i++) {
    const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    if (lines.length >= count) return lines.sort();
    await sleep(25);
  }
  return [];
}

test('relaunch reports each start and each failure, in order', { skip: linuxStarts }, async (t) => {
  const dir = tempDir(t);
  const bin = markers(dir, ['first', 'close']);
  const env = { ...process.env, PATH: bin };
  const paths = [path.join(bin, 'first'), 'kf-missing', '', 'close', '/kf-missing/x'];
  const result = await relaunch(paths, optionsFor('appstarter', { env }));
  assert.deepEqual(result, {
    started: [path.join(bin, 'first'), 'close'],
    failures: [
      { path: 'kf-missing', text: 'exec: "kf-missing": executable file not found in $PATH' },
      { path: '/kf-missing/x', text: 'exec: "/kf-missing/x": file does not exist' },
    ],
  });
  assert.deepEqual(await startedMarkers(dir, 2), ['close', 'first']);
});

test('a path that cannot be said is refused, naming it, and nothing starts', async (t) => {
  const dir = tempDir(t);
  const bin = markers(dir, ['first']);
  const options = optionsFor('appstarter', { env: { ...process.env, PATH: bin } });
  for (const bad of ['a???b', 'notes*', 'what?']) {
    await assert.rejects(relaunch(['first', bad, 'first'], options), (e) => {
      assert.ok(e instanceof RangeError);
      assert.ok(e.message.includes(JSON.stringify(bad)), e.message);
      return true;
    });
  }
  await sleep(500);
  assert.equal(fs.existsSync(path.join(dir, 'started')), false);
});

test('relaunchClose sends the close request', async () => {
  await relaunchClose(optionsFor('appstarter'));
});

test('ended says why; watch reads at an interval until its signal aborts', async () => {
  const agent = startStatusAgent(optionsFor('hostgauge'));
  const controller = new AbortController();
  const seen = [];
  for await (const message of agent.watch({ interval: 10, text: 'w', signal: controller.signal })) {
    seen.push(check(message).controle);
    if (seen.length === 3) controller.abort();
  }
  assert.deepEqual(seen, ['w', 'w', 'w']);
  await agent.close();
  assert.deepEqual({ ...(await agent.ended) }, { reason: 'closed', status: 0, signal: null, step: null, error: null });

  const failed = startStatusAgent(optionsFor('hostgauge'));
  await failed.ready;
  failed.child.stdin.end();
  const end = await failed.ended;
  assert.deepEqual([end.reason, end.status, end.step, end.error.code], ['failed', 6, 'input', 'ERR_KESTRELFOX_AGENT_ENDED']);

  const stop = new AbortController();
  const names = [];
  for await (const message of watchStatus({ ...optionsFor('hostgauge'), interval: 10, signal: stop.signal })) {
    names.push(check(message).controle);
    stop.abort();
  }
  assert.deepEqual(names, ['refresh']);
});

test('a forgotten agent made with unref does not keep Node alive, and ends with it', () => {
  const options = optionsFor('hostgauge', { unref: true });
  const code = `
    const { startStatusAgent } = require(${JSON.stringify(path.join(repo, 'clients/node/index.js'))});
    const agent = startStatusAgent(${JSON.stringify(options)});
    agent.request().then((m) => console.log(m.controle, agent.child.pid));`;
  // The limit only keeps a hang from stalling the run.
  const r = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.error, undefined, 'Node was kept alive');
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^refresh \d+\n$/);
});
