// The shipped schema: what it accepts and rejects, and that the TypeScript declarations say the
// same and compile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { firstMessageLine } from '../lib/proc.mjs';
import { client, devRequire, repo, schema, statusValidator } from './support.mjs';

// The count of members the agent's encoder holds to, read where the agent declares it.
function mensagemMembers() {
  const header = fs.readFileSync(path.join(repo, 'backend/hostgauge/mensagem.hpp'), 'utf8');
  return Number(header.match(/kMensagemMembers = (\d+);/)[1]);
}

// The agent's first message, byte for byte.
const first = firstMessageLine.slice(0, -1);

test('the schema accepts real lines and rejects wrong ones', () => {
  const Ajv2020 = devRequire('ajv/dist/2020.js');
  const validate = new Ajv2020({ strict: true }).compile(schema);
  const base = JSON.parse(first);
  statusValidator()(base);
  const good = [
    { estado: 'Discharging', tempo: '0 h 11 min', porcentagem: 87.5, voltagem: 11.1 },
    { estado: '', tempo: '-1 h -30 min', porcentagem: 130 },
    { controle: '', coresCPU: -1, ramTotal: 1e-7 },
  ];
  for (const change of good) assert.ok(validate({ ...base, ...change }), JSON.stringify(change));

  const without = (key) => Object.fromEntries(Object.entries(base).filter(([k]) => k !== key));
  const wrong = [
    ['a missing member', without('ramLivre')],
    ['a wrong type', { ...base, coresCPU: '4' }],
    ['a fraction where an integer belongs', { ...base, threadsCPU: 2.5 }],
    ['an integer beyond 32 bits', { ...base, coresCPU: 2 ** 31 }],
    ['a number as text', { ...base, ramTotal: '23.5' }],
    ['an unknown state name', { ...base, estado: 'Charged' }],
    ['a state name in the wrong case', { ...base, estado: 'charging' }],
    ['a time in another form', { ...base, tempo: '1:30' }],
    ['a failure flag', { ...base, flag: 3 }],
    ['a failure text', { ...base, erro: 'falha' }],
    ['a battery flag other than 0 or 1', { ...base, temBateria: 2 }],
    ['a processor use', { ...base, usoCPU: 12 }],
    ['an unknown member', { ...base, extra: 1 }],
  ];
  for (const [what, line] of wrong) assert.equal(validate(line), false, what);
});

// The values a schema member or a TypeScript type admits: literals, or the words string/number.
function schemaValues(member) {
  if ('const' in member) return [JSON.stringify(member.const)];
  if (member.enum) return member.enum.map((v) => JSON.stringify(v));
  return [member.type === 'string' ? 'string' : 'number'];
}

function declaredMembers() {
  const text = fs.readFileSync(path.join(client, 'index.d.ts'), 'utf8');
  const aliases = Object.fromEntries(
    [...text.matchAll(/export type (\w+) =([^;]*);/g)].map((m) => [m[1], m[2]]),
  );
  const body = text.match(/export interface StatusMessage \{([^}]*)\}/)[1];
  return [...body.matchAll(/^\s*(\w+): ([^;]+);/gm)].map(([, name, type]) => {
    const values = (aliases[type] ?? type)
      .split('|')
      .map((v) => v.trim())
      .filter(Boolean)
      .map((v) => (v.startsWith("'") ? JSON.stringify(v.slice(1, -1)) : v));
    return [name, values.sort()];
  });
}

test('the StatusMessage declaration has the schema\'s members, order and values', () => {
  const fromSchema = Object.entries(schema.properties).map(([k, v]) => [k, schemaValues(v).sort()]);
  assert.equal(fromSchema.length, mensagemMembers());
  assert.deepEqual(declaredMembers(), fromSchema);
});

// Units and meanings travel with the data: every member of the schema and of the declaration says
// what it is, and the figures that have a unit name it.
test('every member says its meaning, and every figure with a unit names it', () => {
  const text = fs.readFileSync(path.join(client, 'index.d.ts'), 'utf8');
  const body = text.match(/export interface StatusMessage \{([^}]*)\}/)[1];
  const documented = [...body.matchAll(/\/\*\*([\s\S]*?)\*\/\s*(\w+):/g)].map(([, doc, name]) => [name, doc]);
  assert.deepEqual(documented.map(([name]) => name), Object.keys(schema.properties));
  const units = {
    capacidadeAtual: /mAh/, capacidadeTotal: /mAh/, capacidadeProjeto: /mAh/, carga: /mA\b/,
    voltagem: /volts/, porcentagem: /percent/, vidaUtil: /percent/, ramPorcentagem: /percent/,
    frequenciaCPU: /gigahertz/, ramTotal: /GiB|gibibytes/, ramUsada: /GiB|gibibytes/, ramLivre: /GiB|gibibytes/,
    tempo: /negative/, usoCPU: /Always 0/, controle: /initial values/, temBateria: /initial value/,
  };
  for (const [name, doc] of documented) {
    const description = schema.properties[name].description;
    assert.ok(description?.length > 10 && doc.trim().length > 10, name);
    if (units[name]) {
      assert.match(doc, units[name], `index.d.ts, ${name}`);
      assert.match(description, units[name], `schema, ${name}`);
    }
  }
});

test('the declarations compile under --strict and refuse what they must', () => {
  const deps = process.env.KF_NODE_DEPS ?? path.join(client, 'node_modules');
  const tsc = path.join(deps, 'typescript/bin/tsc');
  const r = spawnSync(process.execPath, [
    tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--typeRoots', path.join(deps, '@types'), '--types', 'node',
    path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), 'types.mts'),
  ], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});
