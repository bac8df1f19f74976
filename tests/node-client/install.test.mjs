// What a front-end developer does: pack the tarballs, install them into an empty project without
// the network, and run the README's example against the installed binary package (the Windows
// build's through Wine, chosen the way the README says).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pack } from '../../clients/node/tools/pack.mjs';
import { binDir, emulator, isWindowsBuild } from '../lib/proc.mjs';
import { repo, statusValidator } from './support.mjs';

const platform = isWindowsBuild ? 'win32-x64' : 'linux-x64';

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
  const [api, binaries] = pack({ out: dist, bins: { [platform]: binDir }, sums: true });
  for (const line of fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8').trim().split('\n')) {
    const [sum, name] = line.split('  ');
    assert.equal(crypto.createHash('sha256').update(fs.readFileSync(path.join(dist, name))).digest('hex'), sum);
  }

  const app = path.join(dir, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), '{ "name": "app", "private": true, "type": "module" }\n');
  // No registry can be reached; npm refuses the other platform's package unless forced.
  npm(app, [
    'install', '--offline', '--registry=http://127.0.0.1:9/', '--no-audit', '--no-fund',
    ...(isWindowsBuild ? ['--force'] : []), api, binaries,
  ]);
  fs.writeFileSync(path.join(app, 'example.mjs'), readmeExample());

  const env = { ...process.env };
  if (isWindowsBuild) {
    env.KESTRELFOX_BACKEND_LAUNCHER = emulator;
    env.KESTRELFOX_BACKEND_PLATFORM = 'win32';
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
