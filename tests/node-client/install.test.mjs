// What a front-end developer does: pack the tarballs, install them into an empty project without
// the network as the package's README says (the API and the binary package of the platform, in
// one npm install; --force for another platform's, which npm refuses otherwise), and run the
// README's example against the installed binary package, told the platform the way the README
// says (the Windows build runs through Wine, an ARM build through qemu-user). The npm of Debian 12
// (9.2) must do it as well as a newer one. Then the ways an Electron main process takes the package
// in, each starting the agent and reading its first message: require() on a Node without
// require(esm), TypeScript compiled in its commonjs and node16 modes, and one CommonJS file bundled
// by esbuild; a bundle that cannot keep the lookup must say to keep the package external.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { platformFolder } from '../../clients/node/lib/locate.js';
import { pack } from '../../clients/node/tools/pack.mjs';
import { binDir, buildPlatform, emulator, isWindowsBuild } from '../lib/proc.mjs';
import { devRequire, repo, statusValidator } from './support.mjs';

const platform = buildPlatform;
const [os_, cpu] = platform.split('-');
const native = platform === `${process.platform}-${process.arch}`;
// The binary package's folder and name: one for both Mac processors.
const folder = platformFolder(os_, cpu);

function readmeExample() {
  const readme = fs.readFileSync(path.join(repo, 'clients/node/README.md'), 'utf8');
  return readme.match(/\nExample[^\n]*\n\n```js\n([\s\S]*?)```/)[1];
}

function npm(cwd, args) {
  const r = spawnSync(process.env.KF_NPM || 'npm', args, { cwd, encoding: 'utf8' });
  assert.equal(r.status, 0, `npm ${args.join(' ')}\n${r.stdout}${r.stderr}`);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-install-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const app = path.join(dir, 'app');

const env = { ...process.env };
if (!native) {
  env.KESTRELFOX_BACKEND_PLATFORM = os_;
  env.KESTRELFOX_BACKEND_ARCH = cpu;
  if (emulator) env.KESTRELFOX_BACKEND_LAUNCHER = emulator;
}
function run(args, cwd = app) {
  return spawnSync(process.execPath, args, { cwd, env, encoding: 'utf8', timeout: 60000 });
}

test(`the packed ${platform} tarballs install offline and run the README example`, async () => {
  const dist = path.join(dir, 'dist');
  const [api, binaries] = pack({ out: dist, bins: { [folder]: binDir }, sums: true });
  for (const line of fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8').trim().split('\n')) {
    const [sum, name] = line.split('  ');
    assert.equal(crypto.createHash('sha256').update(fs.readFileSync(path.join(dist, name))).digest('hex'), sum);
  }

  // No registry can be reached: the API's other optional dependencies are left out, and the one
  // it names for this platform is the tarball installed beside it.
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  npm(app, [
    'install', '--offline', '--registry=http://127.0.0.1:9/', '--no-audit', '--no-fund',
    ...(native ? [] : ['--force']), api, binaries,
  ]);
  const installed = path.join(app, 'node_modules', '@kestrelfox');
  assert.deepEqual(fs.readdirSync(installed).sort(), ['backend', `backend-${folder}`]);
  const manifest = (name) => JSON.parse(fs.readFileSync(path.join(installed, name, 'package.json'), 'utf8'));
  const { optionalDependencies } = manifest('backend');
  assert.equal(optionalDependencies[`@kestrelfox/backend-${folder}`], manifest(`backend-${folder}`).version);
  fs.writeFileSync(path.join(app, 'example.mjs'), readmeExample());

  const r = run(['example.mjs']);
  assert.equal(r.status, 0, r.stderr);
  if (!isWindowsBuild) assert.equal(r.stderr, '');
  const [status, busy, ...rest] = r.stdout.split('\n');
  assert.deepEqual(rest, ['']);
  assert.equal(statusValidator()(JSON.parse(status)).controle, 'refresh');
  const names = JSON.parse(busy);
  assert.ok(Array.isArray(names) && names.every((n) => typeof n === 'string'), busy);
});

// Starts the agent, reads its first message and one answer, and prints what they say.
const consumer = (load) => `${load}
const agent = startStatusAgent();
agent.ready.then(async (first) => {
  const status = toStatus(await agent.request('x'));
  console.log(first.controle, status.request, status.reading, typeof errorCodes.timeout);
  await agent.close();
});
`;
const says = 'ready x true string\n';
const cjs = consumer("const { startStatusAgent, toStatus, errorCodes } = require('@kestrelfox/backend');");
const esm = consumer("import { startStatusAgent, toStatus, errorCodes } from '@kestrelfox/backend';");

function assertStarts(r, what) {
  assert.equal(r.status, 0, `${what}: ${r.stderr}`);
  assert.equal(r.stdout, says, what);
}

test('require() starts the agent, also where require(esm) is off', () => {
  fs.writeFileSync(path.join(app, 'main.cjs'), cjs);
  assertStarts(run(['main.cjs']), 'require');
  // Node 18 has no require(esm) at all; Node 20.17 and later can turn it off.
  if (process.allowedNodeEnvironmentFlags.has('--no-experimental-require-module')) {
    assertStarts(run(['--no-experimental-require-module', 'main.cjs']), 'require without require(esm)');
  }
});

test('TypeScript in its commonjs and node16 modes compiles against the declarations and runs', () => {
  const deps = process.env.KF_NODE_DEPS ?? path.join(repo, 'clients/node/node_modules');
  const tsc = (args) => {
    const r = spawnSync(process.execPath, [
      path.join(deps, 'typescript/bin/tsc'), '--strict', '--target', 'es2022', '--typeRoots',
      path.join(deps, '@types'), '--types', 'node', ...args,
    ], { cwd: app, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
  };
  const typed = (text) => `${text}const first: StatusMessage | null = null;\nconsole.error(first);\n`.replace(
    /\{ startStatusAgent, toStatus, errorCodes \}/, '{ startStatusAgent, toStatus, errorCodes, type StatusMessage }');
  fs.mkdirSync(path.join(app, 'ts'));
  fs.writeFileSync(path.join(app, 'ts/main.ts'), typed(esm));
  tsc(['--module', 'commonjs', '--moduleResolution', 'node10', '--outDir', 'ts-cjs', 'ts/main.ts']);
  fs.writeFileSync(path.join(app, 'ts-cjs/package.json'), '{"type":"commonjs"}');
  assertStarts(run(['ts-cjs/main.js']), 'TypeScript, module commonjs');
  fs.writeFileSync(path.join(app, 'ts/main.mts'), typed(esm));
  fs.writeFileSync(path.join(app, 'ts/main.cts'), typed(esm));
  tsc(['--module', 'node16', '--moduleResolution', 'node16', '--outDir', 'ts-node16', 'ts/main.mts', 'ts/main.cts']);
  assertStarts(run(['ts-node16/main.mjs']), 'TypeScript, module node16, ESM');
  assertStarts(run(['ts-node16/main.cjs']), 'TypeScript, module node16, CommonJS');
});

test('bundled whole by esbuild into one CommonJS file it still finds and starts the programs', () => {
  const esbuild = devRequire('esbuild');
  fs.writeFileSync(path.join(app, 'main.mjs'), esm);
  // The bundle runs beside the binary package alone: the API comes from the bundle.
  const bundled = path.join(dir, 'bundled');
  fs.cpSync(path.join(app, 'node_modules', '@kestrelfox', `backend-${folder}`),
    path.join(bundled, 'node_modules', '@kestrelfox', `backend-${folder}`), { recursive: true });
  const build = (format, outfile) => esbuild.buildSync({
    entryPoints: [path.join(app, 'main.mjs')], bundle: true, platform: 'node', format, outfile,
    logLevel: 'silent',
  });
  const cjsBundle = path.join(bundled, 'main.js');
  assert.deepEqual(build('cjs', cjsBundle).warnings, []);
  assert.doesNotMatch(fs.readFileSync(cjsBundle, 'utf8'), /import\.meta/);
  assertStarts(run([cjsBundle], bundled), 'esbuild, CommonJS');

  // An ESM bundle has no require.resolve: the lookup fails naming the package and the remedy. (A
  // Node without process.getBuiltinModule, as 18, stops earlier, at esbuild's own require.)
  if (!process.getBuiltinModule) return;
  const esmBundle = path.join(bundled, 'main.mjs');
  build('esm', esmBundle);
  const r = run([esmBundle], bundled);
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /ERR_KESTRELFOX_BUNDLED/);
  assert.match(r.stderr, new RegExp(`cannot look up @kestrelfox/backend-${folder} .*keep @kestrelfox/backend\\* external`));
});
