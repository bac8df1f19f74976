// scripts/check-macho against small universal files made here, one fault each: the darwin lane's
// checks must fail on what they are there to find, in every lane, without zig or a Mac. The files
// are made from the rule (the Mach-O layout of Apple's <mach-o/loader.h> and the code signature's
// SuperBlob and CodeDirectory), not taken from a Mac.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const LIBSYSTEM = '/usr/lib/libSystem.B.dylib';
const IOKIT = '/System/Library/Frameworks/IOKit.framework/Versions/A/IOKit';
const CPU = { arm64: 0x0100000c, x86_64: 0x01000007 };
const PAGE = 4096;

const u32 = (...values) => {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeUInt32LE(v >>> 0, i * 4));
  return b;
};
const be32 = (...values) => {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeUInt32BE(v >>> 0, i * 4));
  return b;
};
const pad8 = (b) => Buffer.concat([b, Buffer.alloc((8 - (b.length % 8)) % 8)]);

function dylibCommand(name) {
  const text = pad8(Buffer.from(`${name}\0`, 'latin1'));
  return Buffer.concat([u32(0xc, 24 + text.length, 24, 2, 0x10000, 0x10000), text]);
}

// The ad hoc signature: one CodeDirectory, SHA-256 of every page up to the signature.
function signature(code) {
  const ident = Buffer.from('test\0');
  const slots = Math.ceil(code.length / PAGE);
  const hashes = [];
  for (let i = 0; i < slots; i++) hashes.push(crypto.createHash('sha256').update(code.subarray(i * PAGE, (i + 1) * PAGE)).digest());
  const head = Buffer.alloc(44);
  const cdLength = 44 + ident.length + 32 * slots;
  be32(0xfade0c02, cdLength, 0x20001, 0x2, 44 + ident.length, 44, 0, slots, code.length).copy(head);
  head.set([32, 2, 0, 12], 36);
  const cd = Buffer.concat([head, ident, ...hashes]);
  return Buffer.concat([be32(0xfade0cc0, 20 + cd.length, 1, 0, 20), cd]);
}

// One executable slice: its libraries, minimum macOS, undefined symbols (name, library ordinal).
function slice({ arch, libs, minos, undefs, signed }) {
  const strings = Buffer.concat([Buffer.from('\0'), ...undefs.map(([n]) => Buffer.from(`${n}\0`))]);
  const commands = [...libs.map(dylibCommand), u32(0x32, 24, 1, minos, minos, 0)];
  const sizeofcmds = commands.reduce((n, c) => n + c.length, 0) + 24 + (signed ? 16 : 0);
  const symoff = 32 + sizeofcmds;
  const stroff = symoff + 16 * undefs.length;
  let strx = 1;
  const symbols = undefs.map(([n, ordinal]) => {
    const entry = Buffer.concat([u32(strx), Buffer.from([0x01, 0]), Buffer.from([0, ordinal]), Buffer.alloc(8)]);
    strx += n.length + 1;
    return entry;
  });
  const end = stroff + strings.length;
  const dataoff = Math.ceil(end / 16) * 16;
  commands.push(u32(0x2, 24, symoff, undefs.length, stroff, strings.length));
  const header = u32(0xfeedfacf, CPU[arch], 0, 2, commands.length + (signed ? 1 : 0), sizeofcmds, 0, 0);
  const parts = [header, ...commands];
  if (!signed) return Buffer.concat([...parts, ...symbols, strings]);
  const code = (sigSize) => Buffer.concat([...parts, u32(0x1d, 16, dataoff, sigSize), ...symbols, strings, Buffer.alloc(dataoff - end)]);
  const size = signature(code(0)).length;
  const body = code(size);
  return Buffer.concat([body, signature(body)]);
}

function universal(slices) {
  const header = Buffer.concat([be32(0xcafebabe, slices.length)]);
  let offset = PAGE;
  const entries = [];
  const bodies = [];
  for (const s of slices) {
    entries.push(be32(s.cpu, 0, offset, s.data.length, 12));
    bodies.push(Buffer.concat([s.data, Buffer.alloc((PAGE - (s.data.length % PAGE)) % PAGE)]));
    offset += bodies.at(-1).length;
  }
  const head = Buffer.concat([header, ...entries]);
  return Buffer.concat([head, Buffer.alloc(PAGE - head.length), ...bodies]);
}

const STUBS = `--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '${LIBSYSTEM}'
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _write, dyld_stub_binder,
               _proc_pidinfo ]
undefineds:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _not_exported ]
...
--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '${IOKIT}'
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _IOServiceMatching ]
...
`;

const MACOS_11 = 11 << 16;
const good = { libs: [LIBSYSTEM], minos: MACOS_11, undefs: [['_write', 1], ['_proc_pidinfo', 1]] };

function check(dir, program, slices, { corruptArm64 = false } = {}) {
  const made = slices.map((s) => ({ cpu: CPU[s.arch], data: slice({ signed: s.arch === 'arm64', ...s }) }));
  if (corruptArm64) made.find((s) => s.cpu === CPU.arm64).data[40] ^= 0xff;
  const file = path.join(dir, program);
  fs.writeFileSync(file, universal(made));
  const r = spawnSync(process.execPath, [path.join(repo, 'scripts/check-macho'), '--tbd', path.join(dir, 'stubs.tbd'), file], { encoding: 'utf8' });
  return { status: r.status, stderr: r.stderr };
}

test('check-macho passes a sound universal file and names each fault of a bad one', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-macho-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'stubs.tbd'), STUBS);
  const both = (over) => [{ arch: 'x86_64', ...good, ...over }, { arch: 'arm64', ...good, ...over }];
  const cases = [
    ['sound', 'loadscan', both({}), {}, null],
    ['hostgauge may load IOKit', 'hostgauge', both({ libs: [LIBSYSTEM, IOKIT], undefs: [['_IOServiceMatching', 2]] }), {}, null],
    ['another program may not', 'loadscan', both({ libs: [LIBSYSTEM, IOKIT] }), {}, /x86_64: loads \/System\/Library\/Frameworks\/IOKit/],
    ['a library of a toolchain', 'appstarter', both({ libs: [LIBSYSTEM, '/usr/local/lib/libc++.1.dylib'] }), {}, /loads \/usr\/local\/lib\/libc\+\+\.1\.dylib/],
    ['one slice only', 'loadscan', [{ arch: 'arm64', ...good }], {}, /slices arm64, not arm64 and x86_64/],
    ['minimum macOS 11.7', 'loadscan', both({ minos: (11 << 16) | (7 << 8) }), {}, /minimum macOS 11\.7\.0, not 11\.0\.0/],
    ['an import the stub does not export', 'loadscan', both({ undefs: [['_not_exported', 1]] }), {}, /_not_exported is not in the stub of \/usr\/lib\/libSystem\.B\.dylib/],
    ['an import left to a run-time lookup', 'loadscan', both({ undefs: [['_write', 0xfe]] }), {}, /_write is looked up at run time/],
    ['a byte changed after signing', 'loadscan', both({}), { corruptArm64: true }, /arm64: signature: 1 of 1 page hashes do not match/],
  ];
  for (const [what, program, slices, options, fault] of cases) {
    const r = check(dir, program, slices, options);
    if (fault === null) assert.deepEqual(r, { status: 0, stderr: '' }, what);
    else {
      assert.equal(r.status, 1, what);
      assert.match(r.stderr, fault, what);
    }
  }
});

test('check-macho refuses a file that is not universal', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kf-macho-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'stubs.tbd'), STUBS);
  const file = path.join(dir, 'loadscan');
  fs.writeFileSync(file, slice({ arch: 'arm64', signed: true, ...good }));
  const r = spawnSync(process.execPath, [path.join(repo, 'scripts/check-macho'), '--tbd', path.join(dir, 'stubs.tbd'), file], { encoding: 'utf8' });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /loadscan: not a universal file/);
});
