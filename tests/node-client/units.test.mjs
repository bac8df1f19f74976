// The npm package's pure parts: what it refuses to send, how it builds and reads relaunch
// requests, the busy line, the failure statuses and the path inside a packed Electron app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { refusedRequest, trimRequest } from '../../clients/node/lib/agent.js';
import { AgentError, ProgramError } from '../../clients/node/lib/errors.js';
import { asarUnpacked, platformFolder, platformPackage, programFile, shippedPlatforms } from '../../clients/node/lib/locate.js';
import { relaunchRequest, relaunchResult } from '../../clients/node/lib/relaunch.js';
import { busyNames } from '../../clients/node/lib/scan.js';
import { toStatus } from '../../clients/node/lib/status.js';
import { client, repo } from './support.mjs';

test('request texts: a line feed or a text that trims to Exit is refused', () => {
  const cases = [
    ['refresh', null],
    ['', null],
    ['exit', null],
    ['EXIT', null],
    ['Exit now', null],
    ['a\rb', null],
    ['\ufeffExit', null], // U+FEFF is not white space to the agent
    ['a\nb', RangeError],
    ['refresh\n', RangeError],
    ['Exit', RangeError],
    [' \t\u00a0\u3000Exit\r\u2029', RangeError],
    [42, TypeError],
  ];
  for (const [text, expected] of cases) {
    const refused = refusedRequest(text);
    if (expected === null) assert.equal(refused, null, JSON.stringify(text));
    else assert.ok(refused instanceof expected, JSON.stringify(text));
  }
  assert.equal(trimRequest('\u2000\u200a x \u0085'), 'x');
  assert.equal(trimRequest(' '.repeat(200000) + 'x' + ' '.repeat(200000)), 'x');
});

test('relaunch requests: paths joined by ??? and ended by *, unsayable paths named', () => {
  const said = [
    [[], '*'],
    [[''], '*'],
    [['a', '', 'b'], 'a??????b*'],
    [['C:\\Tools\\a.exe', 'notepad'], 'C:\\Tools\\a.exe???notepad*'],
    [['close'], 'close???*'],
    [['close', 'b'], 'close???b*'],
    [['?a', 'b?'], '?a???b?*'],
    [['a b\n'], 'a b\n*'],
  ];
  for (const [paths, request] of said) assert.equal(relaunchRequest(paths), request, JSON.stringify(paths));

  const unsayable = [
    [['ok', 'a???b'], /"a\?\?\?b"/],
    [['a*'], /"a\*"/],
    [['a?', 'b'], /"a\?".*another path follows/],
    [['x\ud800'], /well-formed/],
    [['ok', 7], /not a string/],
  ];
  for (const [paths, message] of unsayable) {
    assert.throws(() => relaunchRequest(paths), message, JSON.stringify(paths));
  }
  assert.throws(() => relaunchRequest('a'), TypeError);
});

test('relaunch results are read entry by entry from both streams', () => {
  const cases = [
    {
      paths: ['a', '', 'b'],
      stdout: 'Iniciado: a\nIniciado: b\n',
      stderr: '',
      result: { started: ['a', 'b'], failures: [] },
    },
    {
      // Failure texts have no line feed and run together.
      paths: ['x', 'a', 'y', 'x'],
      stdout: 'Iniciado: a\n',
      stderr:
        'Erro ao iniciar x: exec: "x": executable file not found in $PATH' +
        'Erro ao iniciar y: fork/exec /y: Permission denied' +
        'Erro ao iniciar x: exec: "x": executable file not found in $PATH',
      result: {
        started: ['a'],
        failures: [
          { path: 'x', text: 'exec: "x": executable file not found in $PATH' },
          { path: 'y', text: 'fork/exec /y: Permission denied' },
          { path: 'x', text: 'exec: "x": executable file not found in $PATH' },
        ],
      },
    },
    {
      // A path with a line feed in it is printed back as it is.
      paths: ['a\n', 'b\nIniciado: c'],
      stdout: 'Iniciado: b\nIniciado: c\n',
      stderr: 'Erro ao iniciar a\n: exec: "a\\n": file does not exist',
      result: {
        started: ['b\nIniciado: c'],
        failures: [{ path: 'a\n', text: 'exec: "a\\n": file does not exist' }],
      },
    },
  ];
  for (const { paths, stdout, stderr, result } of cases) {
    assert.deepEqual(relaunchResult(paths, stdout, stderr), result, JSON.stringify(paths));
  }
  assert.throws(() => relaunchResult(['a'], '', ''), /nothing for "a"/);
});

test('the busy line splits at every comma; the empty line is no name', () => {
  assert.deepEqual(busyNames(''), []);
  assert.deepEqual(busyNames('sync.exe,audio.exe,Editor.exe'), ['sync.exe', 'audio.exe', 'Editor.exe']);
  assert.deepEqual(busyNames('sync.exe,'), ['sync.exe', '']);
});

test('failure statuses name the step; a signal names none', () => {
  const steps = ['battery', 'logical-processors', 'physical-cores', 'processor', 'memory', 'input', 'encoding'];
  steps.forEach((step, i) => {
    const e = new AgentError(i + 1, null, 'texto\n');
    assert.equal(e.step, step);
    assert.equal(e.status, i + 1);
    assert.equal(e.stderr, 'texto\n');
    assert.ok(e instanceof ProgramError && e instanceof Error);
    assert.equal(e.message, `hostgauge ended with status ${i + 1} (${step}): texto`);
  });
  const killed = new AgentError(null, 'SIGKILL', '');
  assert.equal(killed.step, null);
  assert.equal(killed.message, 'hostgauge was ended by SIGKILL');
  assert.equal(new AgentError(0, null, '').step, null);
});

test('inside a packed Electron app the binaries are looked for beside app.asar', () => {
  const cases = [
    ['/opt/App/resources/app.asar/node_modules/p/bin/hostgauge', '/opt/App/resources/app.asar.unpacked/node_modules/p/bin/hostgauge'],
    ['C:\\App\\resources\\app.asar\\node_modules\\p\\bin\\hostgauge.exe', 'C:\\App\\resources\\app.asar.unpacked\\node_modules\\p\\bin\\hostgauge.exe'],
    ['/opt/App/resources/app.asar.unpacked/node_modules/p/bin/x', '/opt/App/resources/app.asar.unpacked/node_modules/p/bin/x'],
    ['/home/u/my-app.asar/bin/x', '/home/u/my-app.asar/bin/x'],
    ['/home/u/project/node_modules/p/bin/x', '/home/u/project/node_modules/p/bin/x'],
  ];
  for (const [from, to] of cases) assert.equal(asarUnpacked(from), to);
});

test('without an installed platform package the error names the package, or says none is shipped', () => {
  assert.throws(() => programFile('hostgauge', { path: '' }), TypeError);
  const cases = [
    // A shipped platform whose package is not installed here (the source tree has none).
    [{ platform: 'linux', arch: 'arm64' }, /@kestrelfox\/backend-linux-arm64 is not installed, so there is no hostgauge for linux-arm64/],
    [{ platform: 'win32', arch: 'arm64' }, /@kestrelfox\/backend-win32-arm64 is not installed/],
    [{ platform: 'linux', arch: 'arm' }, /@kestrelfox\/backend-linux-arm is not installed/],
    // Both Mac processors share one package of universal files.
    [{ platform: 'darwin', arch: 'arm64' }, /@kestrelfox\/backend-darwin is not installed, so there is no hostgauge for darwin-arm64/],
    [{ platform: 'darwin', arch: 'x64' }, /@kestrelfox\/backend-darwin is not installed, so there is no hostgauge for darwin-x64/],
    // Platforms without a package.
    [{ platform: 'win32', arch: 'ia32' }, /There is no hostgauge for win32-ia32: 32-bit Windows is not shipped .*; the platforms with programs are darwin-arm64, darwin-x64, linux-arm, linux-arm64, linux-x64, win32-arm64, win32-x64$/],
    [{ platform: 'aix', arch: 'ppc64' }, /There is no hostgauge for aix-ppc64: no @kestrelfox\/backend package is published for aix-ppc64;/],
    [{ platform: 'linux', arch: 'riscv64' }, /There is no hostgauge for linux-riscv64:/],
  ];
  for (const [options, message] of cases) {
    const code = /There is no/.test(message.source) ? 'ERR_KESTRELFOX_NOT_SHIPPED' : 'ERR_KESTRELFOX_NOT_INSTALLED';
    assert.throws(() => programFile('hostgauge', options), (e) => {
      assert.match(e.message, message);
      assert.equal(e.code, code, e.message);
      return true;
    }, JSON.stringify(options));
  }
  // The environment overrides the processor as it does the platform.
  const saved = process.env.KESTRELFOX_BACKEND_ARCH;
  process.env.KESTRELFOX_BACKEND_ARCH = 'ia32';
  try {
    assert.throws(() => programFile('hostgauge', { platform: 'win32' }), /win32-ia32: 32-bit Windows/);
  } finally {
    if (saved === undefined) delete process.env.KESTRELFOX_BACKEND_ARCH;
    else process.env.KESTRELFOX_BACKEND_ARCH = saved;
  }
});

// A port names its platform in three lists: the API's (what it looks for), the binary package
// templates (what is packed) and scripts/package's builds (what is built). One left out ships a
// package without programs, or programs no one finds.
test('the shipped platforms are the same in locate.js, clients/node/platforms and scripts/package', () => {
  const templates = fs.readdirSync(path.join(client, 'platforms')).sort();
  const script = fs.readFileSync(path.join(repo, 'scripts/package'), 'utf8');
  const builds = [...script.match(/\nbuilds=\(\n([^)]*)\)/)[1].matchAll(/^\s*([\w-]+)=/gm)].map((m) => m[1]);
  const folderOf = (platform) => platformFolder(...platform.split('-'));
  assert.deepEqual([...new Set(shippedPlatforms.map(folderOf))].sort(), templates);
  assert.deepEqual([...builds].sort(), templates);
  for (const folder of templates) {
    const manifest = JSON.parse(fs.readFileSync(path.join(client, 'platforms', folder, 'package.json'), 'utf8'));
    const served = shippedPlatforms.filter((platform) => folderOf(platform) === folder).map((p) => p.split('-'));
    const [os, cpu] = served[0];
    assert.deepEqual(
      [manifest.name, manifest.os, [...manifest.cpu].sort()],
      [platformPackage(os, cpu), [os], served.map(([, c]) => c).sort()],
      folder,
    );
  }
});

test('toStatus names the figures with their units, and reads nothing into the first message', () => {
  const base = {
    controle: 'refresh', temBateria: 1, flag: 0, erro: '', estado: 'Discharging', porcentagem: 87.5,
    tempo: '1 h 5 min', capacidadeAtual: 3500, capacidadeTotal: 4000, capacidadeProjeto: 5000,
    voltagem: 11.1, carga: 1200, vidaUtil: 80, usoCPU: 0, modeloCPU: 'Cortex-A72', coresCPU: 4,
    threadsCPU: 4, frequenciaCPU: 2.4, ramTotal: 15.5, ramUsada: 3.25, ramLivre: 12.25, ramPorcentagem: 21,
  };
  assert.deepEqual(toStatus(base), {
    request: 'refresh',
    reading: true,
    battery: {
      present: true, state: 'discharging', percent: 87.5, minutesToEmpty: 65, minutesToFull: null,
      remainingMah: 3500, fullChargeMah: 4000, designMah: 5000, currentMa: 1200, volts: 11.1, healthPercent: 80,
    },
    processor: { model: 'Cortex-A72', cores: 4, threads: 4, mhz: 2400 },
    memory: { totalGiB: 15.5, usedGiB: 3.25, availableGiB: 12.25, usedPercent: 21 },
  });
  const cases = [
    // The first message: initial values, no reading.
    [{ controle: 'ready', estado: 'N/A', tempo: 'N/A', modeloCPU: 'N/A', coresCPU: 0, threadsCPU: 0, frequenciaCPU: 0 },
      (s) => s.reading === false && s.battery === null && s.processor === null && s.memory === null],
    [{ temBateria: 0 }, (s) => s.battery.present === false && Object.keys(s.battery).length === 1],
    [{ estado: 'Charging', tempo: '-1 h -30 min' }, (s) => s.battery.minutesToFull === -90 && s.battery.minutesToEmpty === null],
    [{ estado: 'Full', tempo: 'N/A' }, (s) => s.battery.state === 'full' && s.battery.minutesToFull === null],
    [{ estado: '' }, (s) => s.battery.state === 'unrecognized'],
    [{ frequenciaCPU: 0, modeloCPU: 'N/A', coresCPU: 0 }, (s) => s.processor.mhz === null && s.processor.model === null && s.processor.cores === null],
    [{ frequenciaCPU: 3.2999999523162842 }, (s) => s.processor.mhz === 3300],
  ];
  for (const [change, holds] of cases) assert.ok(holds(toStatus({ ...base, ...change })), JSON.stringify(change));
  assert.throws(() => toStatus('{}'), TypeError);
});
