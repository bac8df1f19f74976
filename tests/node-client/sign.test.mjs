// Signing the Windows programs as scripts/package does when given a certificate: a throwaway
// self-signed one here (openssl), the package made from this build's programs alone. The signed
// programs must verify against that certificate and still start and answer under Wine; without a
// certificate the package holds the build's programs byte for byte, and the build is never touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { binDir, collect, emulator, lineReader } from '../lib/proc.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const programs = ['hostgauge', 'loadscan', 'appstarter'];
const timeoutMs = 60000;

function ok(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}\n${r.stdout}${r.stderr}`);
  return r;
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const buildDigests = () => programs.map((p) => digest(path.join(binDir, `${p}.exe`)));

// Packs this build's programs (scripts/package PLATFORM=BIN-DIR) and unpacks the binary package.
function packAndUnpack(dir, env) {
  const out = path.join(dir, 'dist');
  ok(path.join(repo, 'scripts/package'), ['--out', out, `win32-x64=${binDir}`], { env });
  const tarball = fs.readdirSync(out).find((f) => f.includes('-win32-x64-'));
  const unpacked = path.join(dir, 'unpacked');
  fs.mkdirSync(unpacked);
  ok('tar', ['-xzf', path.join(out, tarball), '-C', unpacked]);
  return path.join(unpacked, 'package', 'bin');
}

// A self-signed code signing certificate and its PKCS#12 file, the password from the environment.
function throwawayCertificate(dir, password) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  const pfx = path.join(dir, 'cert.pfx');
  ok('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=Kestrelfox test signing', '-addext', 'extendedKeyUsage=codeSigning']);
  ok('openssl', ['pkcs12', '-export', '-in', cert, '-inkey', key, '-out', pfx, '-passout', 'env:KF_TEST_PASSWORD'],
    { env: { ...process.env, KF_TEST_PASSWORD: password } });
  return { cert, pfx };
}

async function answers(program) {
  const child = spawn(emulator, [program], { stdio: ['pipe', 'pipe', 'pipe'] });
  const done = collect(child, { timeoutMs });
  const lines = lineReader(child.stdout);
  const first = JSON.parse((await lines.next(timeoutMs)).toString('utf8'));
  assert.equal(first.controle, 'ready');
  child.stdin.write('Exit\n');
  const r = await done;
  assert.equal(r.status, 0, `stderr: ${r.stderr}`);
}

test('Windows: a package made with a certificate holds signed programs that verify and run', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-sign-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const password = crypto.randomBytes(12).toString('hex');
  const { cert, pfx } = throwawayCertificate(dir, password);
  const before = buildDigests();

  const env = { ...process.env, KF_SIGN_CERT: pfx, KF_SIGN_PASSWORD: password, KF_SIGN_CA: cert };
  const bin = packAndUnpack(dir, env);
  for (const program of programs) {
    const file = path.join(bin, `${program}.exe`);
    const r = ok('osslsigncode', ['verify', '-CAfile', cert, '-in', file]);
    assert.match(r.stdout, /Signature verification: ok/, program);
    // The check is one of trust: the system's certificates alone do not know ours.
    const untrusted = spawnSync('osslsigncode', ['verify', '-in', file]);
    assert.notEqual(untrusted.status, 0, `${program} verified without our certificate`);
  }
  await answers(path.join(bin, 'hostgauge.exe'));
  assert.deepEqual(buildDigests(), before, 'the build was signed in place');
});

test('Windows: a wrong password fails the package, and without a certificate it is unsigned', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-sign-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const { pfx } = throwawayCertificate(dir, 'right');
  const wrong = spawnSync(path.join(repo, 'scripts/package'), ['--out', path.join(dir, 'wrong'), `win32-x64=${binDir}`],
    { env: { ...process.env, KF_SIGN_CERT: pfx, KF_SIGN_PASSWORD: 'wrong' }, encoding: 'utf8' });
  assert.notEqual(wrong.status, 0, 'packed with a wrong password');
  assert.match(wrong.stderr, /hostgauge\.exe could not be signed/);

  const env = { ...process.env };
  delete env.KF_SIGN_CERT;
  const bin = packAndUnpack(dir, env);
  assert.deepEqual(programs.map((p) => digest(path.join(bin, `${p}.exe`))), buildDigests());
});
