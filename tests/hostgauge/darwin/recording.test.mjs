// The recording tool end to end: what hostgauge on a Mac would write, worked out from recordings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { collect, emulator, isWindowsBuild, programPath } from '../../lib/proc.mjs';

const fixtures = process.env.KF_DARWIN_FIXTURES;
// Wine's drive Z: is the host's root.
const hostPath = (file) => (isWindowsBuild ? 'Z:' : '') + file;
const fixture = (name) => hostPath(path.join(fixtures, name));

// Worked out by hand from the recordings: 4000 of 5000 mAh at 12 V, 1000 mA out, so 80 % and
// 4 h; 430000 pages of 16 KiB used of 16 GiB, 41 %.
const EXPECTED_SAMPLE =
  '{"controle":"refresh","temBateria":1,"flag":0,"erro":"","estado":"Discharging",' +
  '"porcentagem":80,"tempo":"4 h 0 min","capacidadeAtual":4000,"capacidadeTotal":5000,' +
  '"capacidadeProjeto":5000,"voltagem":12,"carga":1000,"vidaUtil":100,"usoCPU":0,' +
  '"modeloCPU":"Apple M1","coresCPU":8,"threadsCPU":8,"frequenciaCPU":0,"ramTotal":16,' +
  '"ramUsada":6.5612793,"ramLivre":9.438721,"ramPorcentagem":41}\n';

async function runTool(...names) {
  return runToolOn(...names.map(fixture));
}

async function runToolOn(...files) {
  const args = [programPath('darwin_recording'), ...files];
  const child = emulator ? spawn(emulator, args) : spawn(args[0], args.slice(1));
  child.stdin.end();
  const { status, stdout, stderr } = await collect(child);
  return { status, stdout: stdout.toString(), stderr: stderr.toString() };
}

test('a laptop on battery: the status line of one request', async () => {
  const got = await runTool('rule-sample.ioreg', 'rule-sample.sysctl', 'rule-sample.vm_stat');
  assert.equal(got.stderr, '');
  assert.equal(got.status, 0);
  assert.equal(got.stdout, EXPECTED_SAMPLE);
});

test('a recording without the counts ends as the agent would, with status 2', async () => {
  const got = await runTool('no-battery.ioreg', 'm2-pro-macbook-pro.sysctl');
  assert.equal(got.status, 2);
  assert.equal(got.stdout, '');
  assert.equal(got.stderr, 'Erro ao obter número de threads da CPU: hw.logicalcpu: no processor count');
});

// The battery members of the status line, less the machine's.
async function batteryOf(ioreg) {
  const got = await runTool(ioreg, 'rule-sample.sysctl', 'rule-sample.vm_stat');
  assert.equal(got.stderr, '');
  assert.equal(got.status, 0);
  const members = ['estado', 'porcentagem', 'tempo', 'capacidadeAtual', 'capacidadeTotal'];
  members.push('capacidadeProjeto', 'voltagem', 'carga', 'vidaUtil');
  const line = JSON.parse(got.stdout);
  return Object.fromEntries(members.map((name) => [name, line[name]]));
}

test('macOS 27: the mAh figures of BatteryData, macOS\'s own percentage, the time from the current', async () => {
  // 5227 of 5845 mAh (the ratio 89.4 %; macOS shows 94), 1292 mA out: 4.05 h; health
  // 5845 / 6249 (System Information on that Mac: 92 %).
  assert.deepEqual(await batteryOf('macos27-on-battery.ioreg'), {
    estado: 'Discharging',
    porcentagem: 94,
    tempo: '4 h 2 min',
    capacidadeAtual: 5227,
    capacidadeTotal: 5845,
    capacidadeProjeto: 6249,
    voltagem: 12.149,
    carga: 1292,
    vidaUtil: 93.534966,
  });
  const release = await batteryOf('macos27-batterydata-only.ioreg');
  assert.equal(release.porcentagem, 54);
  assert.deepEqual([release.capacidadeAtual, release.capacidadeTotal, release.capacidadeProjeto], [2994, 5793, 5760]);
});

test('a raw current beside a percent maximum gives macOS\'s percentage, never thousands', async () => {
  const beta = await batteryOf('macos27-macbook-no-voltage.ioreg');
  assert.equal(beta.porcentagem, 84);
  assert.equal(beta.capacidadeAtual, 6776);
  assert.equal(beta.tempo, '5 h 14 min');
});

test('Intel, in both of ioreg\'s forms: discharging at its current, in mAh', async () => {
  assert.deepEqual(await batteryOf('intel-macbook-pro-retina.ioreg'), {
    estado: 'Discharging',
    porcentagem: 85.26874,
    tempo: '4 h 30 min',
    capacidadeAtual: 6917,
    capacidadeTotal: 8112,
    capacidadeProjeto: 8460,
    voltagem: 11.917,
    carga: 1532,
    vidaUtil: 95.88653,
  });
  // The plist form, without a voltage or a design capacity: those two keep their initial 0.
  assert.deepEqual(await batteryOf('intel-macbook-plist.ioreg'), {
    estado: 'Discharging',
    porcentagem: 79.730194,
    tempo: '3 h 41 min',
    capacidadeAtual: 6974,
    capacidadeTotal: 8747,
    capacidadeProjeto: 0,
    voltagem: 0,
    carga: 1889,
    vidaUtil: 0,
  });
});

test('a recording the tool cannot read is refused with its reason, status 65', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'darwin-recording-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const plist = fs.readFileSync(path.join(fixtures, 'intel-macbook-plist.ioreg'), 'utf8');
  const cut = path.join(dir, 'cut.ioreg');
  fs.writeFileSync(cut, plist.slice(0, plist.indexOf('<integer>3888')));
  const got = await runToolOn(hostPath(cut), fixture('rule-sample.sysctl'));
  assert.equal(got.status, 65);
  assert.equal(got.stdout, '');
  assert.match(got.stderr, /cut\.ioreg: cannot read the ioreg text: .*cut\n$/);
});
