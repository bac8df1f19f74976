import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { start, collect, lineReader, isWindowsBuild, isMacBuild, emulator, programPath } from '../lib/proc.mjs';

const backEnd = ['HOSTGAUGE', 'LOADSCAN', 'APPSTARTER'];
const exclusion = ['ELECTRON', 'KESTRELFOX', 'MAIN', 'G++', 'CLANG++', 'CL', ...backEnd];
const FFFD = '\ufffd';
const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// A name as the line must carry it, from its raw bytes: a comma, each control character (C0, DEL,
// C1) and each byte that is not part of well-formed UTF-8 become U+FFFD.
function writtenName(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; ) {
    let ch = null;
    let n = 1;
    for (; n <= 4 && i + n <= bytes.length && ch === null; n++) {
      try {
        ch = strict.decode(bytes.subarray(i, i + n));
      } catch {
        // not (yet) one whole character
      }
    }
    if (ch === null) {
      out += FFFD;
      i += 1;
      continue;
    }
    const cp = ch.codePointAt(0);
    out += cp < 0x20 || ch === ',' || (cp >= 0x7f && cp <= 0x9f) ? FFFD : ch;
    i += n - 1;
  }
  return out;
}

// Runs one scan; notes when the line arrived and when the program ended.
async function scan() {
  const started = Date.now();
  const child = start('loadscan');
  const lines = lineReader(child.stdout);
  const done = collect(child, { timeoutMs: 60000 });
  let lineAt = null;
  lines.next(60000).then(
    () => (lineAt = Date.now()),
    () => {},
  );
  const r = await done;
  return { ...r, started, lineAt, endedAt: Date.now() };
}

// The checks every report must pass: one line, 0x0A only at its end, status 0 after the wait.
function assertWellFormed(r) {
  assert.equal(r.status, 0, `status ${r.status}, stderr ${r.stderr}`);
  assert.equal(r.stderr.length, 0, `stderr: ${r.stderr}`);
  const line = wellFormedLine(r.stdout);
  assert.ok(r.lineAt !== null, 'the line arrived');
  assert.ok(r.endedAt - r.lineAt >= 1800, `line came ${r.endedAt - r.lineAt} ms before the end`);
  return line;
}

// One line of well-formed UTF-8 without control characters, ended by a lone 0x0A.
function wellFormedLine(stdout) {
  assert.equal(stdout.at(-1), 0x0a, 'the line ends with a line feed');
  assert.equal(stdout.indexOf(0x0a), stdout.length - 1, 'exactly one line');
  assert.equal(stdout.indexOf(0x0d), -1, 'no carriage return');
  const text = strict.decode(stdout.subarray(0, -1)); // throws unless well-formed UTF-8
  assert.doesNotMatch(text, /[\u0000-\u001f\u007f-\u009f]/, 'no control character');
  return stdout.subarray(0, -1);
}

// Names never hold a comma, so every comma separates two.
function names(line) {
  return line.length === 0 ? [] : line.toString('utf8').split(',');
}

function assertDescendingAndDistinct(list) {
  for (let i = 1; i < list.length; i++) {
    assert.ok(
      Buffer.compare(Buffer.from(list[i - 1]), Buffer.from(list[i])) > 0,
      `"${list[i - 1]}" before "${list[i]}"`,
    );
  }
}

test('one well-formed line, written before the two-second wait, then status 0', async () => {
  const line = assertWellFormed(await scan());
  const list = names(line);
  assertDescendingAndDistinct(list);
  const own = ['ELECTRON', 'KESTRELFOX', 'MAIN', ...backEnd];
  for (const n of list) assert.ok(!own.includes(n.toUpperCase().replace(/\.EXE$/, '')), n);
});

// Copies of the busy helper under chosen names, each in a folder of its own (so names that differ
// only in case can live side by side on any file system). A name given as a Buffer may be any
// bytes: the shell starts it through a glob, since a command line from JavaScript is always
// well-formed Unicode. argv0 replaces the program's argv[0].
function startCopies(dir, wanted) {
  const helper = programPath('loadscan_busy');
  return wanted.map((copy, i) => {
    const { name, idle, argv0 } = copy;
    const folder = path.join(dir, String(i));
    fs.mkdirSync(folder);
    const file = Buffer.concat([Buffer.from(folder + path.sep), Buffer.from(name)]);
    fs.copyFileSync(helper, file);
    fs.chmodSync(file, 0o755);
    const args = idle ? ['idle'] : [];
    let child;
    if (Buffer.isBuffer(name)) {
      const script = 'cd "$1" && shift && exec "$@" ./*';
      const launcher = emulator ? [emulator] : [];
      child = spawn('/bin/sh', ['-c', script, 'sh', folder, ...launcher], { stdio: 'ignore' });
    } else {
      const [cmd, argv] = emulator ? [emulator, [file.toString(), ...args]] : [file.toString(), args];
      child = spawn(cmd, argv, { stdio: 'ignore', argv0 });
    }
    child.on('error', () => {});
    return { ...copy, child };
  });
}

// What the host's /proc says of a process: processor seconds used and lifetime average (percent
// of one processor). The tests always run on Linux, the Windows build's processes too (under Wine).
const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
function linuxUsage(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const uptime = Number(fs.readFileSync('/proc/uptime', 'latin1').split(' ')[0]);
    const seconds = (Number(f[11]) + Number(f[12])) / hz;
    const elapsed = uptime - Number(f[19]) / hz;
    return { seconds, average: elapsed > 0 ? (100 * seconds) / elapsed : 0 };
  } catch {
    return { seconds: 0, average: 0 };
  }
}

test(
  'busy programs are reported under their names as written, one entry each; an idle one is not',
  {
    skip:
      (isWindowsBuild && 'Wine reports a fixed 10 ms of processor time for other processes') ||
      (isMacBuild && 'measures the copies through /proc, which macOS lacks'),
  },
  async (t) => {
    const tag = (process.pid % 46656).toString(36) + Math.floor(Math.random() * 1296).toString(36);
    // Cut by the kernel to exactly this; argv[0], which the process chooses, goes on with a fake
    // entry and a fake line.
    const fifteen = `kfq${tag}`.padEnd(15, '-');
    const wanted = [
      { name: `kfbusy${tag}` },
      { name: `KFBUSY${tag}` },
      { name: `kfb\u00e9\u00df${tag}` },
      { name: `kfbusy-a-long-name-${tag}` },
      { name: `a,b${tag}`, written: `a${FFFD}b${tag}` },
      { name: `x\ny${tag}`, written: `x${FFFD}y${tag}` },
      { name: Buffer.from(`kf${tag}\xff\n`, 'latin1'), written: `kf${tag}${FFFD}${FFFD}` },
      { name: fifteen, argv0: `/usr/bin/${fifteen},firefox\nkfq${tag}-hidden${'-'.repeat(200)}` },
      { name: `kf\x1b[31m${tag}\x1b[0m`, written: `kf${FFFD}[31m${tag}${FFFD}[0m` },
      { name: `kfidle${tag}`, idle: true },
      // The back end's own programs are never reported, by name, whoever runs them.
      { name: 'hostgauge', excluded: true },
      { name: 'LoadScan', excluded: true },
    ].map((c) => ({ written: c.name, ...c }));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'loadscan-'));
    const copies = startCopies(dir, wanted);
    t.after(() => {
      for (const c of copies) {
        try {
          process.kill(c.child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    });

    const busyCopies = copies.filter((c) => !c.idle);
    const idle = copies.find((c) => c.idle);
    // A copy that has used a whole processor second is past its start-up and in its loop, far
    // above 0.5 %. The idle copy must first live down its start-up cost.
    for (let i = 0; i < 300 && busyCopies.some((c) => linuxUsage(c.child.pid).seconds < 1); i++) {
      await sleep(100);
    }
    for (const c of busyCopies) assert.ok(linuxUsage(c.child.pid).seconds >= 1, `${c.written} got busy`);
    for (let i = 0; i < 100 && linuxUsage(idle.child.pid).average >= 0.3; i++) await sleep(100);
    const checkIdle = linuxUsage(idle.child.pid).average < 0.3;

    const list = names(assertWellFormed(await scan()));
    for (const c of busyCopies.filter((b) => b.excluded)) {
      assert.ok(!list.includes(c.written), `${c.written} is left out: ${JSON.stringify(list)}`);
    }
    const written = busyCopies.filter((c) => !c.excluded).map((c) => c.written);
    // Exactly one entry per copy, and nothing else that carries our tag: no name came in pieces.
    assert.deepEqual(
      list.filter((n) => n.includes(tag) && n !== idle.written).sort(),
      [...written].sort(),
      `our entries in ${JSON.stringify(list)}`,
    );
    const ordered = [...written].sort((a, b) => Buffer.compare(Buffer.from(b), Buffer.from(a)));
    const at = ordered.map((n) => list.indexOf(n));
    for (let i = 1; i < ordered.length; i++) {
      assert.ok(at[i - 1] < at[i], `"${ordered[i - 1]}" before "${ordered[i]}"`);
    }
    if (checkIdle) assert.ok(!list.includes(idle.written), 'the idle copy is not reported');
  },
);

test(
  'every process ps reports at 1 % or more is in the line',
  {
    skip:
      (isWindowsBuild && 'ps describes Linux processes, not those under Wine') ||
      (isMacBuild && "reads procps' etimes and /proc, which macOS lacks"),
  },
  async (t) => {
    // One busy process of our own, so there is always something to check.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'loadscan-'));
    const [own] = startCopies(dir, [{ name: `kfps${process.pid}` }]);
    t.after(() => {
      try {
        process.kill(own.child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    });
    await sleep(4500);

    // pid -> comm for processes at >= 1 %; kept only when busy both before and after the scan,
    // so processes that come and go around the scan don't count. ps divides by whole seconds of
    // age, which overstates a young process's share; from 4 s on by at most a quarter.
    const busyNow = () => {
      const out = execFileSync('ps', ['-eo', 'pid=,etimes=,pcpu=,comm='], { encoding: 'utf8' });
      const m = new Map();
      for (const row of out.split('\n')) {
        const r = /^\s*(\d+)\s+(\d+)\s+([\d.]+)\s(.*)$/.exec(row);
        if (r && Number(r[2]) >= 4 && Number(r[3]) >= 1) m.set(r[1], r[4]);
      }
      return m;
    };
    const before = busyNow();
    const line = assertWellFormed(await scan());
    const after = busyNow();
    const list = names(line);
    assert.equal(before.get(String(own.child.pid)), own.name, 'ps sees our busy copy');
    for (const [pid, comm] of before) {
      if (after.get(pid) !== comm) continue;
      const upper = comm.toUpperCase();
      if (exclusion.some((e) => upper === e || upper === `${e}.EXE`)) continue;
      // ps shows a control character as "?": the name's own bytes are in the stat file.
      let raw;
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`);
        raw = stat.subarray(stat.indexOf(0x28) + 1, stat.lastIndexOf(0x29));
      } catch {
        continue; // ended meanwhile
      }
      const expected = writtenName(raw);
      // The kernel keeps 15 bytes of the name (perhaps cutting a character); the line may have the
      // whole of it.
      const stem = expected.replace(/\ufffd+$/, '');
      const found = list.some((n) => n === expected || (raw.length === 15 && n.startsWith(stem)));
      assert.ok(found, `${expected} (pid ${pid}) is busy per ps but not in ${line}`);
    }
  },
);

// Under Wine only the scanner's own times (and those of very young processes) are real: copies of
// the scanner, run side by side, find themselves and each other through the snapshot's UTF-16
// names. Windows allows a comma, DEL and the C1 characters in a file name, not C0 controls.
test(
  'copies of the scanner report their own names as written, one entry each',
  { skip: !isWindowsBuild && 'a just-started process may not have used one clock tick yet' },
  async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'loadscan-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 }));
    const tag = (process.pid % 46656).toString(36) + Math.floor(Math.random() * 1296).toString(36);
    const wanted = [
      { name: `Kf\u00e9,\u5b89${tag}scan.exe`, written: `Kf\u00e9${FFFD}\u5b89${tag}scan.exe` },
      { name: `kf\u007f${tag}scan.exe`, written: `kf${FFFD}${tag}scan.exe` },
      { name: `kf\u0085\u009b${tag}scan.exe`, written: `kf${FFFD}${FFFD}${tag}scan.exe` },
    ];
    const files = wanted.map(({ name }, i) => {
      fs.mkdirSync(path.join(dir, String(i)));
      const file = path.join(dir, String(i), name);
      fs.copyFileSync(programPath('loadscan'), file);
      return file;
    });
    const written = wanted.map((c) => c.written);
    // Wine accounts a young process's processor time in whole ticks, so a run may see its own copy
    // at 0 %; a few runs give each the chance to appear. When one does, its name must be exact.
    const seen = new Set();
    for (let attempt = 1; attempt <= 5 && seen.size < wanted.length; attempt++) {
      const runs = await Promise.all(
        files.map((file) => {
          const child = spawn(emulator || file, emulator ? [file] : [], { stdio: ['ignore', 'pipe', 'pipe'] });
          return collect(child, { timeoutMs: 60000 });
        }),
      );
      for (const r of runs) {
        assert.equal(r.status, 0, r.stderr.toString());
        const list = names(wellFormedLine(r.stdout));
        const ours = list.filter((n) => n.includes(tag));
        for (const n of ours) assert.ok(written.includes(n), `"${n}" is not a copy's name: ${JSON.stringify(list)}`);
        assert.equal(new Set(ours).size, ours.length, 'each name once');
        for (const n of ours) seen.add(n);
      }
    }
    if (seen.size < wanted.length) {
      t.skip(`Wine reported no processor time for ${written.filter((n) => !seen.has(n))} in five runs`);
    }
  },
);
