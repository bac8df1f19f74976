// Writes the npm tarballs: the API package and, for each --bin, a binary package holding that
// build's three programs. The version is the API package's own; the binary packages and the API's
// optionalDependencies are stamped with it here.
//
//   node clients/node/tools/pack.mjs --out DIR [--bin linux-x64=BUILD/bin] [--bin win32-x64=...] [--sums]
//
// A platform is a folder under clients/node/platforms: `${process.platform}-${process.arch}`, or
// `darwin` alone, whose package holds universal files for both Mac processors.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const client = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const programs = ['hostgauge', 'loadscan', 'appstarter'];

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const writeJson = (file, value) => fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n');

function stageApi(dir, version) {
  const manifest = readJson(path.join(client, 'package.json'));
  delete manifest.devDependencies;
  delete manifest.scripts;
  manifest.optionalDependencies = {};
  for (const platform of fs.readdirSync(path.join(client, 'platforms')).sort()) {
    const { name } = readJson(path.join(client, 'platforms', platform, 'package.json'));
    manifest.optionalDependencies[name] = version;
  }
  writeJson(path.join(dir, 'package.json'), manifest);
  for (const entry of manifest.files) {
    fs.cpSync(path.join(client, entry), path.join(dir, entry), { recursive: true });
  }
}

function stageBinaries(dir, platform, binDir, version) {
  const manifest = readJson(path.join(client, 'platforms', platform, 'package.json'));
  manifest.version = version;
  writeJson(path.join(dir, 'package.json'), manifest);
  // A platform's own page (what was checked, what was not) goes with its package.
  const readme = path.join(client, 'platforms', platform, 'README.md');
  if (fs.existsSync(readme)) fs.copyFileSync(readme, path.join(dir, 'README.md'));
  const suffix = platform.startsWith('win32') ? '.exe' : '';
  fs.mkdirSync(path.join(dir, 'bin'));
  for (const program of programs) {
    const target = path.join(dir, 'bin', program + suffix);
    fs.copyFileSync(path.join(binDir, program + suffix), target);
    fs.chmodSync(target, 0o755);
  }
}

function npmPack(dir, out) {
  const npm = process.env.KF_NPM || 'npm';
  const json = execFileSync(npm, ['pack', '--json', '--ignore-scripts', '--pack-destination', out], {
    cwd: dir,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return path.join(out, JSON.parse(json)[0].filename);
}

function writeSums(out, tarballs) {
  const lines = [...tarballs]
    .sort()
    .map((t) => `${crypto.createHash('sha256').update(fs.readFileSync(t)).digest('hex')}  ${path.basename(t)}\n`);
  fs.writeFileSync(path.join(out, 'SHA256SUMS'), lines.join(''));
}

export function pack({ out, bins = {}, sums = false }) {
  const { version } = readJson(path.join(client, 'package.json'));
  fs.mkdirSync(out, { recursive: true });
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-pack-'));
  try {
    const api = path.join(stage, 'api');
    fs.mkdirSync(api);
    stageApi(api, version);
    const tarballs = [npmPack(api, out)];
    for (const [platform, binDir] of Object.entries(bins)) {
      const dir = path.join(stage, platform);
      fs.mkdirSync(dir);
      stageBinaries(dir, platform, binDir, version);
      tarballs.push(npmPack(dir, out));
    }
    if (sums) writeSums(out, tarballs);
    return tarballs;
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({
    options: {
      out: { type: 'string' },
      bin: { type: 'string', multiple: true, default: [] },
      sums: { type: 'boolean', default: false },
    },
  });
  if (!values.out) throw new Error('--out DIR is required');
  const bins = {};
  for (const b of values.bin) {
    const eq = b.indexOf('=');
    const platform = b.slice(0, eq);
    if (eq < 0 || !fs.existsSync(path.join(client, 'platforms', platform))) {
      throw new Error(`--bin wants <platform>=<folder> with a platform under clients/node/platforms: ${b}`);
    }
    bins[platform] = path.resolve(b.slice(eq + 1));
  }
  for (const t of pack({ out: path.resolve(values.out), bins, sums: values.sums })) console.log(t);
}
