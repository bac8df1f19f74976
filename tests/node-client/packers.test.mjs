// Electron's own packers over the packed tarballs, as an app developer runs them:
// - electron-builder packs a small app (--dir, this build's platform) against a stand-in Electron
//   distribution (electronDist: Electron's binaries cannot be fetched here). Its app.asar.unpacked
//   must hold the helpers with their modes, and the client, run from that layout (app.asar opened
//   into a folder, as Electron's fs shows it), finds and starts them. Packed without asarUnpack,
//   the client must say so with its code.
// - @electron/universal (2.0.3, the one electron-builder 26 uses, and 3.0.6, the newest) merges two
//   stand-in .app bundles holding the darwin package: universal helpers pass through unchanged and
//   stay universal; a single-architecture helper, the same in both, is refused unless
//   x64ArchFiles covers it. It runs only on macOS (a process.platform check, set to darwin here)
//   and calls lipo (llvm-lipo here).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { platformFolder } from '../../clients/node/lib/locate.js';
import { pack } from '../../clients/node/tools/pack.mjs';
import { binDir, buildPlatform, emulator, isWindowsBuild } from '../lib/proc.mjs';

const packers = createRequire(path.join(process.env.KF_PACKERS_DEPS, 'noop.js'));
// What electron-builder itself requires: its @electron/asar (3.x, CommonJS, for Node 18 too) and
// its @electron/universal.
const builderRequire = createRequire(packers.resolve('app-builder-lib/package.json'));
const npmCommand = process.env.KF_NPM || 'npm';
const [os_, cpu] = buildPlatform.split('-');
const folder = platformFolder(os_, cpu);
const programs = ['hostgauge', 'loadscan', 'appstarter'];
const unpackGlob = '**/node_modules/@kestrelfox/backend-*/**';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-packers-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function npm(cwd, args) {
  const r = spawnSync(npmCommand, args, { cwd, encoding: 'utf8' });
  assert.equal(r.status, 0, `npm ${args.join(' ')}\n${r.stdout}${r.stderr}`);
}

// The app's main file starts the agent and prints the program it started and its first message.
const main = `const { startStatusAgent } = require('@kestrelfox/backend');
(async () => {
  const agent = startStatusAgent();
  const first = await agent.ready;
  console.log(JSON.stringify({ file: agent.child.spawnargs.at(-1), controle: first.controle }));
  await agent.close();
})().catch((e) => {
  console.log(JSON.stringify({ code: e.code, message: e.message }));
  process.exitCode = 1;
});
`;

// An app with the API and this build's binary package installed from the tarballs, offline.
function makeApp() {
  const app = path.join(dir, 'app');
  const tarballs = pack({ out: path.join(dir, 'dist'), bins: { [folder]: binDir } });
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({
    name: 'kf-packed-app', version: '1.0.0', description: 'packing test', author: 'Kestrelfox', main: 'main.js',
  }));
  fs.writeFileSync(path.join(app, 'main.js'), main);
  npm(app, ['install', '--offline', '--registry=http://127.0.0.1:9/', '--no-audit', '--no-fund',
    ...(buildPlatform === `${process.platform}-${process.arch}` ? [] : ['--force']), ...tarballs]);
  return app;
}

// What Electron's own files would be: the executable (renamed by the packer) and its resources.
function standInElectron() {
  const dist = path.join(dir, 'electron-dist');
  fs.mkdirSync(path.join(dist, 'resources'), { recursive: true });
  // electron-builder reads the Windows executable's resources and refuses a PE file with sections
  // after them (mingw's debug sections): one of this build's, stripped, will do. Debian's own strip
  // reads PE files, so the lane needs no tool of its toolchain's (zig has none).
  if (isWindowsBuild) execFileSync('strip', ['-o', path.join(dist, 'electron.exe'), path.join(binDir, 'appstarter.exe')]);
  else fs.writeFileSync(path.join(dist, 'electron'), 'stand-in', { mode: 0o755 });
  fs.writeFileSync(path.join(dist, 'version'), '34.0.0');
  return dist;
}

async function packWithBuilder(app, out, extra) {
  const { build, Platform, Arch } = packers('electron-builder');
  const platform = isWindowsBuild ? Platform.WINDOWS : Platform.LINUX;
  await build({
    projectDir: app,
    targets: platform.createTarget(['dir'], Arch[cpu]),
    publish: 'never',
    config: {
      appId: 'com.kestrelfox.packtest',
      productName: 'KfApp',
      electronVersion: '34.0.0',
      electronDist: standInElectron(),
      npmRebuild: false,
      directories: { output: out },
      win: { signAndEditExecutable: false },
      ...extra,
    },
  });
  const unpackedDir = fs.readdirSync(out).find((d) => d.endsWith('-unpacked'));
  return path.join(out, unpackedDir, 'resources');
}

// Electron's fs shows app.asar as a folder; plain Node needs it opened into one.
function openAsar(resources) {
  const asar = builderRequire('@electron/asar');
  const archive = path.join(resources, 'app.asar');
  asar.extractAll(archive, `${archive}.opened`);
  fs.rmSync(archive);
  fs.renameSync(`${archive}.opened`, archive);
  return archive;
}

function runMain(appFolder) {
  const env = { ...process.env };
  if (isWindowsBuild) {
    Object.assign(env, { KESTRELFOX_BACKEND_PLATFORM: os_, KESTRELFOX_BACKEND_ARCH: cpu });
    if (emulator) env.KESTRELFOX_BACKEND_LAUNCHER = emulator;
  }
  const r = spawnSync(process.execPath, [path.join(appFolder, 'main.js')], { env, encoding: 'utf8', timeout: 60000 });
  return JSON.parse(r.stdout.trim() || JSON.stringify({ stderr: r.stderr }));
}

test(`electron-builder packs the ${buildPlatform} helpers unpacked, and the client starts them from there`, async () => {
  const app = makeApp();
  const resources = await packWithBuilder(app, path.join(dir, 'out'), { asarUnpack: [unpackGlob] });
  const bin = path.join(resources, 'app.asar.unpacked/node_modules/@kestrelfox', `backend-${folder}`, 'bin');
  const suffix = isWindowsBuild ? '.exe' : '';
  for (const name of programs) {
    const file = path.join(bin, name + suffix);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(binDir, name + suffix))), name);
    assert.equal(fs.statSync(file).mode & 0o777, 0o755, name);
  }
  const appFolder = openAsar(resources);
  assert.deepEqual(runMain(appFolder), { file: path.join(bin, `hostgauge${suffix}`), controle: 'ready' });

  // electron-builder's smart unpacking takes executables out of the archive even without
  // asarUnpack; with it off the helpers stay inside, and the client says what to add.
  const smart = await packWithBuilder(app, path.join(dir, 'out-smart'), {});
  assert.deepEqual(fs.readdirSync(path.join(smart, 'app.asar.unpacked/node_modules/@kestrelfox', `backend-${folder}`, 'bin')).sort(),
    programs.map((p) => p + suffix).sort());
  const packed = await packWithBuilder(app, path.join(dir, 'out-asar'), { asar: { smartUnpack: false } });
  assert.equal(fs.existsSync(path.join(packed, 'app.asar.unpacked')), false);
  const result = runMain(openAsar(packed));
  assert.equal(result.code, 'ERR_KESTRELFOX_IN_ASAR', JSON.stringify(result));
  assert.ok(result.message.includes(`"asarUnpack": ["${unpackGlob}"]`), result.message);
});

// Mach-O files made from the layout of <mach-o/loader.h>: a header without load commands is all
// these tools look at. lipo joins two into a universal file.
const machO = { x86_64: 0x01000007, arm64: 0x0100000c };
function thinFile(file, arch) {
  const header = Buffer.alloc(32);
  [0xfeedfacf, machO[arch], arch === 'arm64' ? 0 : 3, 2, 0, 0, 0, 0].forEach((v, i) => header.writeUInt32LE(v >>> 0, i * 4));
  fs.writeFileSync(file, header, { mode: 0o755 });
  return file;
}
function lipoArchs(file) {
  return execFileSync('llvm-lipo-14', ['-archs', file], { encoding: 'utf8' }).trim().split(/\s+/).sort();
}

const lipo = fs.existsSync('/usr/bin/llvm-lipo-14') ? null : 'llvm-lipo-14 (Debian\'s llvm-14) is not installed';

// Two .app bundles, one per processor, with the darwin package unpacked beside the same app.asar.
function macApps(root, helperFor) {
  const asar = builderRequire('@electron/asar');
  const content = path.join(root, 'content');
  fs.mkdirSync(content, { recursive: true });
  fs.writeFileSync(path.join(content, 'package.json'), '{"name":"kf","main":"main.js"}');
  fs.writeFileSync(path.join(content, 'main.js'), main);
  const apps = {};
  for (const arch of ['x64', 'arm64']) {
    const app = path.join(root, arch, 'KfApp.app/Contents');
    fs.mkdirSync(path.join(app, 'MacOS'), { recursive: true });
    fs.writeFileSync(path.join(app, 'Info.plist'), '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleExecutable</key><string>KfApp</string></dict></plist>\n');
    thinFile(path.join(app, 'MacOS/KfApp'), arch === 'x64' ? 'x86_64' : 'arm64');
    const bin = path.join(app, 'Resources/app.asar.unpacked/node_modules/@kestrelfox/backend-darwin/bin');
    fs.mkdirSync(bin, { recursive: true });
    for (const name of programs) fs.copyFileSync(helperFor(name), path.join(bin, name));
    apps[arch] = path.dirname(app);
  }
  return { apps, ready: asar.createPackage(content, path.join(apps.x64, 'Contents/Resources/app.asar')).then(() =>
    fs.copyFileSync(path.join(apps.x64, 'Contents/Resources/app.asar'), path.join(apps.arm64, 'Contents/Resources/app.asar'))) };
}

const universalReleases = [
  ['2.0.3, electron-builder 26\'s', () => builderRequire('@electron/universal')],
  // It calls path.matchesGlob (Node 20.17 and 22.5 on; its engines ask for 22.12).
  ['3.0.6, the newest', () => import(packers.resolve('@electron/universal')), path.matchesGlob ? null : 'needs path.matchesGlob, which this Node lacks'],
];

for (const [release, load, skip] of universalReleases) {
  test(`@electron/universal ${release} keeps the darwin package's universal helpers as they are`, { skip: lipo ?? skip ?? (isWindowsBuild && 'runs in the Linux lane') }, async () => {
    const root = path.join(dir, `universal-${release.split(',')[0]}`);
    // The darwin package as packed, its helpers universal files (stand-ins with both slices).
    const slices = path.join(root, 'slices');
    fs.mkdirSync(slices, { recursive: true });
    const universalBin = path.join(root, 'bin');
    fs.mkdirSync(universalBin);
    for (const name of programs) {
      execFileSync('llvm-lipo-14', ['-create', thinFile(path.join(slices, `${name}-x86_64`), 'x86_64'),
        thinFile(path.join(slices, `${name}-arm64`), 'arm64'), '-output', path.join(universalBin, name)]);
    }
    const [tarball] = pack({ out: path.join(root, 'dist'), bins: { darwin: universalBin } }).slice(1);
    execFileSync('tar', ['-xzf', tarball, '-C', root]);
    const packaged = (name) => path.join(root, 'package/bin', name);

    // lipo is called for the app's own executable, which differs between the two builds.
    const tools = path.join(root, 'tools');
    fs.mkdirSync(tools);
    fs.symlinkSync('/usr/bin/llvm-lipo-14', path.join(tools, 'lipo'));
    const { makeUniversalApp } = await load();
    const saved = { platform: Object.getOwnPropertyDescriptor(process, 'platform'), path: process.env.PATH };
    Object.defineProperty(process, 'platform', { value: 'darwin' });
    process.env.PATH = `${tools}${path.delimiter}${process.env.PATH}`;
    try {
      const merge = async (helperFor, extra = {}) => {
        const where = fs.mkdtempSync(path.join(root, 'm-'));
        const { apps, ready } = macApps(where, helperFor);
        await ready;
        const outAppPath = path.join(where, 'out/KfApp.app');
        await makeUniversalApp({ x64AppPath: apps.x64, arm64AppPath: apps.arm64, outAppPath, ...extra });
        return path.join(outAppPath, 'Contents');
      };
      const out = await merge(packaged);
      assert.deepEqual(lipoArchs(path.join(out, 'MacOS/KfApp')), ['arm64', 'x86_64']);
      for (const name of programs) {
        const merged = path.join(out, 'Resources/app.asar.unpacked/node_modules/@kestrelfox/backend-darwin/bin', name);
        assert.ok(fs.readFileSync(merged).equals(fs.readFileSync(packaged(name))), `${name} changed`);
        assert.deepEqual(lipoArchs(merged), ['arm64', 'x86_64'], `${name} is no longer universal`);
        assert.equal(fs.statSync(merged).mode & 0o777, 0o755);
      }

      // A single-architecture helper, the same bytes in both builds, needs x64ArchFiles.
      const thin = (name) => path.join(slices, `${name}-x86_64`);
      await assert.rejects(merge(thin), /x64ArchFiles/);
      const merged = await merge(thin, { x64ArchFiles: unpackGlob });
      assert.deepEqual(lipoArchs(path.join(merged, 'Resources/app.asar.unpacked/node_modules/@kestrelfox/backend-darwin/bin/hostgauge')), ['x86_64']);
    } finally {
      Object.defineProperty(process, 'platform', saved.platform);
      process.env.PATH = saved.path;
    }
  });
}
