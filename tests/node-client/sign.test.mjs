// Signing the Windows programs as scripts/package does when given a certificate: throwaway
// self-signed ones here (openssl), with a timestamp authority of the test's own (an HTTP server
// answering through `openssl ts`, since Debian 12's osslsigncode 2.5 has no built-in one), the
// package made from this build's programs alone. A signature must be RSA and timestamped to be
// packed; the signed programs must verify against those certificates and still start and answer
// under Wine; the password reaches no program but the signing; without a certificate the package
// holds the build's programs byte for byte, and the build is never touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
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

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-sign-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// scripts/package PLATFORM=BIN-DIR for this build's programs: { status, stderr }. Not spawnSync:
// the timestamp authority answers from this process meanwhile.
function pack(out, env) {
  const child = spawn(path.join(repo, 'scripts/package'), ['--out', out, `win32-x64=${binDir}`], { env });
  return collect(child, { timeoutMs }).then((r) => ({ status: r.status, stderr: r.stderr.toString() }));
}

// Packs and unpacks the binary package; its folder of programs.
async function packAndUnpack(dir, env) {
  const out = path.join(dir, 'dist');
  const r = await pack(out, env);
  assert.equal(r.status, 0, r.stderr);
  const tarball = fs.readdirSync(out).find((f) => f.includes('-win32-x64-'));
  const unpacked = path.join(dir, 'unpacked');
  fs.mkdirSync(unpacked);
  ok('tar', ['-xzf', path.join(out, tarball), '-C', unpacked]);
  return path.join(unpacked, 'package', 'bin');
}

// A self-signed code signing certificate (an RSA or an ECC key) and its PKCS#12 file.
function throwawayCertificate(dir, password, key = 'rsa') {
  const name = `signing-${key}`;
  const cert = path.join(dir, `${name}.pem`);
  const keyFile = path.join(dir, `${name}.key`);
  const pfx = path.join(dir, `${name}.pfx`);
  const newKey = key === 'rsa' ? ['-newkey', 'rsa:2048'] : ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256'];
  ok('openssl', ['req', '-x509', ...newKey, '-nodes', '-keyout', keyFile, '-out', cert, '-days', '2',
    '-subj', '/CN=Kestrelfox test signing', '-addext', 'extendedKeyUsage=codeSigning']);
  ok('openssl', ['pkcs12', '-export', '-in', cert, '-inkey', keyFile, '-out', pfx, '-passout', 'env:KF_TEST_PASSWORD'],
    { env: { ...process.env, KF_TEST_PASSWORD: password } });
  return { cert, pfx };
}

// An RFC 3161 timestamp authority on this machine: each request answered by `openssl ts -reply`
// with a throwaway certificate. { url, cert }.
async function timestampAuthority(t, dir) {
  const tsa = path.join(dir, 'tsa');
  fs.mkdirSync(tsa);
  const cert = path.join(tsa, 'tsa.pem');
  const key = path.join(tsa, 'tsa.key');
  ok('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=Kestrelfox test timestamps', '-addext', 'extendedKeyUsage=critical,timeStamping']);
  fs.writeFileSync(path.join(tsa, 'serial'), '01\n');
  const config = path.join(tsa, 'tsa.cnf');
  fs.writeFileSync(config, [
    '[ tsa ]', 'default_tsa = this', '[ this ]', `serial = ${path.join(tsa, 'serial')}`,
    'signer_digest = sha256', 'default_policy = 1.2.3.4.1', 'digests = sha256, sha384, sha512',
    'ess_cert_id_alg = sha256', '',
  ].join('\n'));
  let served = 0;
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (d) => body.push(d));
    req.on('end', () => {
      const query = path.join(tsa, `query-${served}.tsq`);
      const reply = path.join(tsa, `reply-${served}.tsr`);
      served += 1;
      fs.writeFileSync(query, Buffer.concat(body));
      const r = spawnSync('openssl', ['ts', '-reply', '-config', config, '-queryfile', query,
        '-inkey', key, '-signer', cert, '-out', reply]);
      if (r.status !== 0) {
        res.writeHead(500).end(r.stderr);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(fs.readFileSync(reply));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}/`, cert, served: () => served };
}

// Stand-ins on PATH for programs that scripts/package and scripts/sign-windows run: each notes
// whether the signing password was in its environment, then runs the real program.
function leakWatch(dir) {
  const bin = path.join(dir, 'watch');
  const log = path.join(dir, 'watch.log');
  fs.mkdirSync(bin);
  for (const name of ['node', 'osslsigncode', 'openssl']) {
    const real = ok('sh', ['-c', `command -v ${name}`]).stdout.trim();
    fs.writeFileSync(path.join(bin, name),
      `#!/bin/sh\n[ -n "\${KF_SIGN_PASSWORD+set}" ] && w=saw || w=clean\necho "${name} $w" >> '${log}'\nexec '${real}' "$@"\n`,
      { mode: 0o755 });
  }
  return { path: `${bin}:${process.env.PATH}`, seen: () => fs.readFileSync(log, 'utf8').trim().split('\n') };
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

test('Windows: a package made with an RSA certificate and a timestamp holds programs that verify, timestamped, and run', async (t) => {
  const dir = tempDir(t);
  const password = crypto.randomBytes(12).toString('hex');
  const { cert, pfx } = throwawayCertificate(dir, password);
  const tsa = await timestampAuthority(t, dir);
  const trusted = path.join(dir, 'trusted.pem');
  fs.writeFileSync(trusted, fs.readFileSync(cert) + fs.readFileSync(tsa.cert));
  const watch = leakWatch(dir);
  const before = buildDigests();

  const bin = await packAndUnpack(dir, {
    ...process.env, PATH: watch.path, KF_SIGN_CERT: pfx, KF_SIGN_PASSWORD: password,
    KF_SIGN_TIMESTAMP: tsa.url, KF_SIGN_CA: trusted,
  });
  assert.equal(tsa.served(), programs.length, 'one timestamp per program');
  for (const program of programs) {
    const file = path.join(bin, `${program}.exe`);
    const r = ok('osslsigncode', ['verify', '-CAfile', trusted, '-TSA-CAfile', trusted, '-in', file]);
    assert.match(r.stdout, /^Timestamp Server Signature verification: ok$/m, program);
    assert.match(r.stdout, /^Signature verification: ok$/m, program);
    // The check is one of trust: the system's certificates alone do not know ours.
    const untrusted = spawnSync('osslsigncode', ['verify', '-in', file]);
    assert.notEqual(untrusted.status, 0, `${program} verified without our certificate`);
  }
  await answers(path.join(bin, 'hostgauge.exe'));
  assert.deepEqual(buildDigests(), before, 'the build was signed in place');

  const seen = watch.seen();
  for (const name of ['node', 'osslsigncode', 'openssl']) {
    assert.ok(seen.includes(`${name} clean`), `${name} did not run: ${seen}`);
  }
  assert.deepEqual(seen.filter((l) => l.endsWith(' saw')), [], 'programs that got the password');
});

test('Windows: no timestamp, one that does not verify, or an ECC key stops the packing with a clear text', async (t) => {
  const dir = tempDir(t);
  const rsa = throwawayCertificate(dir, 'pw');
  const ecc = throwawayCertificate(dir, 'pw', 'ecc');
  const tsa = await timestampAuthority(t, dir);
  const trust = (cert) => {
    const file = `${cert}.trusted`;
    fs.writeFileSync(file, fs.readFileSync(cert) + fs.readFileSync(tsa.cert));
    return file;
  };
  const base = { ...process.env, KF_SIGN_PASSWORD: 'pw' };
  delete base.KF_SIGN_TIMESTAMP;
  const cases = [
    {
      name: 'no timestamp server named',
      env: { KF_SIGN_CERT: rsa.pfx, KF_SIGN_CA: trust(rsa.cert) },
      text: /^sign-windows: KF_SIGN_TIMESTAMP is not set: a signature without an RFC 3161 timestamp becomes invalid when the certificate expires\. Set it to a timestamp server's URL, or to 'none' for a trial package\.$/m,
    },
    {
      // osslsigncode's verify itself succeeds when it cannot check the timestamp.
      name: 'a timestamp its certificates cannot check',
      env: { KF_SIGN_CERT: rsa.pfx, KF_SIGN_CA: rsa.cert, KF_SIGN_TIMESTAMP: tsa.url },
      text: /^sign-windows: the signature of hostgauge\.exe has no timestamp that verifies \(from http:/m,
    },
    {
      name: 'an ECC key',
      env: { KF_SIGN_CERT: ecc.pfx, KF_SIGN_CA: trust(ecc.cert), KF_SIGN_TIMESTAMP: tsa.url },
      text: /^sign-windows: hostgauge\.exe is signed with ecdsa-with-SHA256 \(1\.2\.840\.10045\.4\.3\.2\), not an RSA key: Smart App Control accepts RSA signatures only\./m,
    },
  ];
  for (const c of cases) {
    const out = path.join(dir, `dist-${cases.indexOf(c)}`);
    const r = await pack(out, { ...base, ...c.env });
    assert.notEqual(r.status, 0, `${c.name}: packed`);
    assert.match(r.stderr, c.text, c.name);
    assert.ok(!fs.existsSync(out) || fs.readdirSync(out).length === 0, `${c.name}: tarballs written`);
  }

  // Asked for by name, a trial package is signed without a timestamp.
  const bin = await packAndUnpack(dir, { ...base, KF_SIGN_CERT: rsa.pfx, KF_SIGN_CA: rsa.cert, KF_SIGN_TIMESTAMP: 'none' });
  const r = ok('osslsigncode', ['verify', '-CAfile', rsa.cert, '-in', path.join(bin, 'hostgauge.exe')]);
  assert.match(r.stdout, /^Timestamp is not available$/m);
});

test('Windows: a wrong password fails the package, and without a certificate it is unsigned', async (t) => {
  const dir = tempDir(t);
  const { pfx } = throwawayCertificate(dir, 'right');
  const wrong = await pack(path.join(dir, 'wrong'),
    { ...process.env, KF_SIGN_CERT: pfx, KF_SIGN_PASSWORD: 'wrong', KF_SIGN_TIMESTAMP: 'none' });
  assert.notEqual(wrong.status, 0, 'packed with a wrong password');
  assert.match(wrong.stderr, /hostgauge\.exe could not be signed/);

  const env = { ...process.env };
  delete env.KF_SIGN_CERT;
  const bin = await packAndUnpack(dir, env);
  assert.deepEqual(programs.map((p) => digest(path.join(bin, `${p}.exe`))), buildDigests());
});
