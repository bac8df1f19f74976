// The recording tool end to end: what hostgauge on a Mac would write, worked out from recordings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { collect, emulator, isWindowsBuild, programPath } from '../../lib/proc.mjs';

const fixtures = process.env.KF_DARWIN_FIXTURES;
// Wine's drive Z: is the host's root.
const fixture = (name) => (isWindowsBuild ? 'Z:' : '') + path.join(fixtures, name);

// Worked out by hand from the recordings: 4000 of 5000 mAh at 12 V, 1000 mA out, so 80 % and
// 4 h; 430000 pages of 16 KiB used of 16 GiB, 41 %.
const EXPECTED_SAMPLE =
  '{"controle":"refresh","temBateria":1,"flag":0,"erro":"","estado":"Discharging",' +
  '"porcentagem":80,"tempo":"4 h 0 min","capacidadeAtual":4000,"capacidadeTotal":5000,' +
  '"capacidadeProjeto":5000,"voltagem":12,"carga":1000,"vidaUtil":100,"usoCPU":0,' +
  '"modeloCPU":"Apple M1","coresCPU":8,"threadsCPU":8,"frequenciaCPU":0,"ramTotal":16,' +
  '"ramUsada":6.5612793,"ramLivre":9.438721,"ramPorcentagem":41}\n';

async function runTool(...names) {
  const args = [programPath('darwin_recording'), ...names.map(fixture)];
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
