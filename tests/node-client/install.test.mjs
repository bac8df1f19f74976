// What a front-end developer does: pack the tarballs, install them into an empty project without
// the network as the package's README says (the API and the binary package of the platform, in
// one npm install; --force for another platform's, which npm refuses otherwise), and run the
// README's example against the installed binary package, told the platform the way the README
// says (the Windows build runs through Wine, an ARM build through qemu-user). The npm of Debian 12
// (9.2) must do it as well as a newer one.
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
import { repo, statusValidator } from './support.mjs';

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

test(`the packed ${platform} tarballs install offline and run the README example`, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-install-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const dist = path.join(dir, 'dist');
  const [api, binaries] = pack({ out: dist, bins: { [folder]: binDir }, sums: true });
  for (const line of fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8').trim().split('\n')) {
    const [sum, name] = line.split('  ');
    assert.equal(crypto.createHash('sha256').update(fs.readFileSync(path.join(dist, name))).digest('hex'), sum);
  }

  // No registry can be reached: the API's other optional dependencies are left out, and the one
  // it names for this platform is the tarball installed beside it.
  const app = path.join(dir, 'app');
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

  const env = { ...process.env };
  if (!native) {
    env.KESTRELFOX_BACKEND_PLATFORM = os_;
    env.KESTRELFOX_BACKEND_ARCH = cpu;
    if (emulator) env.KESTRELFOX_BACKEND_LAUNCHER = emulator;
  }
  const r = spawnSync(process.execPath, ['example.mjs'], { cwd: app, env, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  if (!isWindowsBuild) assert.equal(r.stderr, '');
  const [status, busy, ...rest] = r.stdout.split('\n');
  assert.deepEqual(rest, ['']);
  assert.equal(statusValidator()(JSON.parse(status)).controle, 'refresh');
  const names = JSON.parse(busy);
  assert.ok(Array.isArray(names) && names.every((n) => typeof n === 'string'), busy);
});
