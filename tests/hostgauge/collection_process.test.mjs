// The collection pass through the real agent: figures of this machine, and batteries from fixture
// trees mounted over /sys/class/power_supply while the agent runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mountLauncher, mountSkipReason } from '../lib/mount.mjs';
import { collect, isWindowsBuild, lineReader, programPath, start } from '../lib/proc.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/hostgauge');
const gib = 2 ** 30;

// The agent writes the shortest text that reads back as the same single-precision value.
function equalFloat32(actual, expected) {
  assert.equal(Math.fround(actual), Math.fround(expected));
}

// Sends each line and reads one answer per line; returns the parsed answers.
async function ask(child, lines) {
  const out = lineReader(child.stdout);
  const first = JSON.parse((await out.next()).toString());
  const answers = [first];
  for (const line of lines) {
    child.stdin.write(line + '\n');
    answers.push(JSON.parse((await out.next()).toString()));
  }
  return answers;
}

function meminfoKb(key) {
  const m = fs.readFileSync('/proc/meminfo', 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return Number(m[1]);
}

test('figures match the machine', async () => {
  const child = start('hostgauge');
  const done = collect(child);
  const [, a] = await ask(child, ['figures']);
  child.stdin.end('Exit\n');
  const r = await done;
  assert.equal(r.status, 0, r.stderr.toString());
  assert.equal(a.controle, 'figures');
  assert.equal(a.flag, 0);
  assert.equal(a.erro, '');
  assert.equal(a.usoCPU, 0);
  assert.ok(a.ramTotal > 0 && a.ramUsada > 0 && a.ramLivre > 0);
  assert.ok(Number.isInteger(a.ramPorcentagem) && a.ramPorcentagem >= 0 && a.ramPorcentagem <= 100);
  assert.ok(a.coresCPU >= 1 && a.coresCPU <= a.threadsCPU);
  if (isWindowsBuild) {
    // Wine answers with the host's processors and its own management service's model name; it
    // reports no battery.
    assert.equal(a.threadsCPU, os.availableParallelism());
    assert.notEqual(a.modeloCPU, '');
    assert.notEqual(a.modeloCPU, 'N/A');
    assert.equal(a.temBateria, 0);
    return;
  }
  // The online count: plain nproc may be smaller under a CPU affinity mask.
  assert.equal(a.threadsCPU, Number(spawnSync('getconf', ['_NPROCESSORS_ONLN']).stdout.toString()));
  const pairs = spawnSync('lscpu', ['-p=CORE,SOCKET']).stdout.toString().split('\n');
  assert.equal(a.coresCPU, new Set(pairs.filter((l) => l && !l.startsWith('#'))).size);
  const model = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m);
  if (model) assert.equal(a.modeloCPU, model[1].trim());
  equalFloat32(a.ramTotal, (meminfoKb('MemTotal') * 1024) / gib);
  const hasBattery = fs.existsSync('/sys/class/power_supply') &&
    fs.readdirSync('/sys/class/power_supply').some((d) => {
      try {
        return fs.readFileSync(`/sys/class/power_supply/${d}/type`, 'utf8').trim() === 'Battery';
      } catch {
        return false;
      }
    });
  if (!hasBattery) assert.equal(a.temBateria, 0);
});

// Battery trees are mounted over the machine's power_supply folder for the agent alone.
const powerSupply = '/sys/class/power_supply';
const skip = mountSkipReason(powerSupply);

function copyTree(t, tree) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hostgauge-power-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.cpSync(path.join(fixtures, tree, 'sys/class/power_supply'), dir, { recursive: true });
  return dir;
}

// Changes one property of a copied supply the way the kernel shows it: in its attribute file and,
// where the supply has one, in its uevent.
function setProperty(folder, supply, key, value) {
  fs.writeFileSync(path.join(folder, supply, key), value + '\n');
  const uevent = path.join(folder, supply, 'uevent');
  if (!fs.existsSync(uevent)) return;
  const name = `POWER_SUPPLY_${key.toUpperCase()}=`;
  const lines = fs.readFileSync(uevent, 'utf8').split('\n').filter((l) => l && !l.startsWith(name));
  fs.writeFileSync(uevent, [...lines, name + value, ''].join('\n'));
}

function startOver(folder) {
  const [command, ...args] = mountLauncher(folder, powerSupply);
  return spawn(command, [...args, programPath('hostgauge')], { stdio: ['pipe', 'pipe', 'pipe'] });
}

// The agent over `folder`, its first message read; `next` sends a line and returns the answer.
async function agentOver(folder) {
  const child = startOver(folder);
  const done = collect(child);
  const out = lineReader(child.stdout);
  const next = async (line) => {
    child.stdin.write(line + '\n');
    return JSON.parse((await out.next()).toString());
  };
  await out.next();
  return { child, done, next };
}

test('batteries are read afresh on every request', { skip }, async (t) => {
  const folder = copyTree(t, 'energy');
  const { child, done, next } = await agentOver(folder);
  try {

    const one = await next('one');
    assert.equal(one.temBateria, 1);
    assert.equal(one.estado, 'Discharging');
    assert.equal(one.tempo, '0 h 11 min');
    equalFloat32(one.voltagem, 11.1);
    assert.equal(one.porcentagem, 2);
    equalFloat32(one.capacidadeAtual, 1000 / 11.1);
    equalFloat32(one.carga, 5000 / 11.1);

    // The battery is taken out: the last figures stay, the presence flag drops.
    const saved = fs.mkdtempSync(path.join(os.tmpdir(), 'hostgauge-bat-'));
    t.after(() => fs.rmSync(saved, { recursive: true, force: true }));
    fs.renameSync(path.join(folder, 'BAT0'), path.join(saved, 'BAT0'));
    const two = await next('two');
    assert.equal(two.temBateria, 0);
    assert.equal(two.estado, 'Discharging');
    assert.equal(two.tempo, '0 h 11 min');
    assert.equal(two.capacidadeAtual, one.capacidadeAtual);

    // Back, now charging on mains: new figures, the presence flag stays 0.
    fs.renameSync(path.join(saved, 'BAT0'), path.join(folder, 'BAT0'));
    setProperty(folder, 'BAT0', 'status', 'Charging');
    setProperty(folder, 'BAT0', 'energy_now', '25000000');
    const three = await next('three');
    assert.equal(three.temBateria, 0);
    assert.equal(three.estado, 'Charging');
    assert.equal(three.porcentagem, 50);
    assert.equal(three.tempo, '5 h 0 min');

    // A charged battery on mains reports no rate: no time can be shown.
    setProperty(folder, 'BAT0', 'status', 'Full');
    setProperty(folder, 'BAT0', 'power_now', '0');
    const four = await next('four');
    assert.equal(four.estado, 'Full');
    assert.equal(four.tempo, 'N/A');
    assert.equal(four.carga, 0);

    child.stdin.end('Exit\n');
    const r = await done;
    assert.equal(r.status, 0, r.stderr.toString());
    assert.equal(r.stderr.length, 0);
  } finally {
    child.kill('SIGKILL');
  }
});

// Figures the battery cannot give never end the agent: a zero voltage leaves the figures that
// need it as they were, and the next request reads the battery afresh.
test('a zero voltage leaves the figures that need it as they were', { skip }, async (t) => {
  const folder = copyTree(t, 'energy');
  const { child, done, next } = await agentOver(folder);
  try {
    const one = await next('one');
    setProperty(folder, 'BAT0', 'voltage_now', '0');
    const two = await next('two');
    assert.equal(two.flag, 0);
    assert.equal(two.voltagem, 0);
    assert.equal(two.porcentagem, one.porcentagem);
    for (const key of ['capacidadeAtual', 'capacidadeTotal', 'capacidadeProjeto', 'carga', 'vidaUtil']) {
      assert.equal(two[key], one[key], key);
    }
    assert.equal(two.tempo, 'N/A');
    child.stdin.end('Exit\n');
    const r = await done;
    assert.equal(r.status, 0, r.stderr.toString());
  } finally {
    child.kill('SIGKILL');
  }
});

// Batteries of real machines whose kernel leaves a figure out or reports an odd one: each request
// gets its status line.
const oddBatteries = [
  // No rate while the firmware does not know it: no time, Carga 0.
  { tree: 'xps15-no-rate', estado: 'Discharging', tempo: 'N/A', carga: 0 },
  { tree: 'no-rate', estado: 'Full', tempo: 'N/A', carga: 0 },
  // No design capacity file: no health; the initial 0 stays.
  { tree: 'axp288-no-design', estado: 'Discharging', capacidadeProjeto: 0, vidaUtil: 0 },
  { tree: 'zero-design', estado: 'Undefined', capacidadeProjeto: 0, vidaUtil: 0 },
  { tree: 'not-charging', estado: 'Full' },
  { tree: 'energy-above-full', estado: 'Undefined', tempo: 'N/A' },
];
for (const b of oddBatteries) {
  test(`a battery like ${b.tree} gets its status line`, { skip }, async (t) => {
    const { child, done, next } = await agentOver(copyTree(t, b.tree));
    try {
      const a = await next('refresh');
      child.stdin.end('Exit\n');
      const r = await done;
      assert.equal(r.status, 0, r.stderr.toString());
      assert.equal(a.flag, 0);
      assert.equal(a.temBateria, 1);
      for (const [key, value] of Object.entries(b)) if (key !== 'tree') assert.equal(a[key], value, key);
    } finally {
      child.kill('SIGKILL');
    }
  });
}
