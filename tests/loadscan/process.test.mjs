import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { start, collect, lineReader, isWindowsBuild, emulator, programPath } from '../lib/proc.mjs';

const exclusion = ['ELECTRON', 'KESTRELFOX', 'MAIN', 'G++', 'CLANG++', 'CL'];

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
  assert.equal(r.stdout.at(-1), 0x0a, 'the line ends with a line feed');
  assert.equal(r.stdout.indexOf(0x0a), r.stdout.length - 1, 'exactly one line');
  assert.equal(r.stdout.indexOf(0x0d), -1, 'no carriage return');
  assert.ok(r.lineAt !== null, 'the line arrived');
  assert.ok(r.endedAt - r.lineAt >= 1800, `line came ${r.endedAt - r.lineAt} ms before the end`);
  return r.stdout.subarray(0, -1);
}

// Splits at every comma: exact for lines whose names hold none.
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
  const own = ['ELECTRON', 'KESTRELFOX', 'MAIN'];
  for (const n of list) assert.ok(!own.includes(n.toUpperCase().replace(/\.EXE$/, '')), n);
});

// Copies of the busy helper under chosen names, each in a folder of its own (so names that differ
// only in case can live side by side on any file system).
function startCopies(dir, specs) {
  const helper = programPath('loadscan_busy');
  return specs.map(({ name, idle }, i) => {
    const folder = path.join(dir, String(i));
    fs.mkdirSync(folder);
    const file = path.join(folder, name);
    fs.copyFileSync(helper, file);
    fs.chmodSync(file, 0o755);
    const args = idle ? ['idle'] : [];
    const [cmd, argv] = emulator ? [emulator, [file, ...args]] : [file, args];
    const child = spawn(cmd, argv, { stdio: 'ignore' });
    child.on('error', () => {});
    return { name, idle, child };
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
  'busy programs are reported under their own names; an idle one is not',
  { skip: isWindowsBuild && 'Wine reports a fixed 10 ms of processor time for other processes' },
  async (t) => {
  const tag = (process.pid % 46656).toString(36) + Math.floor(Math.random() * 1296).toString(36);
  const ext = isWindowsBuild ? '.exe' : '';
  const specs = [
    { name: `kfbusy${tag}${ext}` },
    { name: `KFBUSY${tag}${ext}` },
    { name: `kfb,${tag}${ext}` },
    { name: `kfb\u00e9\u00df${tag}${ext}` },
    { name: `kfbusy-a-long-name-${tag}${ext}` },
    { name: `kfidle${tag}${ext}`, idle: true },
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'loadscan-'));
  const copies = startCopies(dir, specs);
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
  const busy = busyCopies.map((c) => c.name);
  const idle = copies.find((c) => c.idle);
  // A copy that has used a whole processor second is past its start-up and in its loop, far above
  // 0.5 %. The idle copy must first live down its start-up cost, which under Wine takes too long.
  for (let i = 0; i < 300 && busyCopies.some((c) => linuxUsage(c.child.pid).seconds < 1); i++) {
    await sleep(100);
  }
  for (const c of busyCopies) assert.ok(linuxUsage(c.child.pid).seconds >= 1, `${c.name} got busy`);
  let checkIdle = false;
  if (!isWindowsBuild) {
    for (let i = 0; i < 100 && linuxUsage(idle.child.pid).average >= 0.3; i++) await sleep(100);
    checkIdle = linuxUsage(idle.child.pid).average < 0.3;
  }

  const line = assertWellFormed(await scan());
  const text = `,${line.toString('utf8')},`;
  const at = (n) => text.indexOf(`,${n},`);
  for (const n of busy) {
    assert.ok(at(n) >= 0, `"${n}" is in the line ${text}`);
    assert.equal(text.indexOf(`,${n},`, at(n) + 1), -1, `"${n}" once`);
  }
  const ordered = [...busy].sort((a, b) => Buffer.compare(Buffer.from(b), Buffer.from(a)));
  for (let i = 1; i < ordered.length; i++) {
    assert.ok(at(ordered[i - 1]) < at(ordered[i]), `"${ordered[i - 1]}" before "${ordered[i]}"`);
  }
  if (checkIdle) assert.equal(at(idle.name), -1, 'the idle copy is not reported');
  },
);

test(
  'every process ps reports at 1 % or more is in the line',
  { skip: isWindowsBuild && 'ps describes Linux processes, not those under Wine' },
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
      // The kernel keeps 15 bytes of the name; the line has the whole of it.
      const found = list.some((n) => n === comm || (Buffer.byteLength(comm) === 15 && n.startsWith(comm)));
      assert.ok(found, `${comm} (pid ${pid}) is busy per ps but not in ${line}`);
    }
  },
);

// Under Wine only the scanner's own times are real: a copy under a non-ASCII name with a comma
// finds itself, through the snapshot's UTF-16 name.
test(
  'a copy of the scanner reports its own non-ASCII name',
  { skip: !isWindowsBuild && 'a just-started process may not have used one clock tick yet' },
  async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'loadscan-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 }));
    const name = 'Kf\u00e9,\u5b89scan.exe';
    const file = path.join(dir, name);
    fs.copyFileSync(programPath('loadscan'), file);
    // Wine accounts a young process's processor time in whole ticks, so a run may see its own copy
    // at 0 %; a few runs give it the chance to appear. When it does, its name must be exact.
    for (let attempt = 1; attempt <= 5; attempt++) {
      const child = spawn(emulator || file, emulator ? [file] : [], { stdio: ['ignore', 'pipe', 'pipe'] });
      const r = await collect(child, { timeoutMs: 60000 });
      assert.equal(r.status, 0);
      const entries = r.stdout.toString('utf8').slice(0, -1).split(',');
      const own = entries.filter((e) => e.endsWith('scan.exe') && e !== 'loadscan.exe');
      if (own.length > 0) {
        assert.ok(entries.includes('\u5b89scan.exe') && entries.includes('Kf\u00e9'), entries.join(','));
        return;
      }
    }
    t.skip('Wine reported no processor time for the copy in five runs');
  },
);
