// The relauncher as the front end drives it: one request on standard input, the reports on
// standard output and error, and the exit status. Programs are started from temporary folders
// with a controlled PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { run, start, collect, isWindowsBuild, isMacBuild, programPath, emulator, exeSuffix } from '../lib/proc.mjs';

const linuxOnly = isWindowsBuild && 'uses shell scripts, /proc and the Linux PATH rules';
// What the started program holds is read from /proc, and the process limit is set with setpriv and
// prlimit: Linux alone.
const procOnly = linuxOnly || (isMacBuild && 'reads /proc and uses setpriv, which macOS lacks');
const windowsOnly = !isWindowsBuild && 'needs the Windows build and its test program';
const notFoundInPath = isWindowsBuild
  ? 'executable file not found in %PATH%'
  : 'executable file not found in $PATH';
const relativeReason = 'cannot run executable found relative to current directory';

async function sandbox(t) {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'kf-appstarter-'));
  t.after(() => fs.rm(root, { recursive: true, force: true }));
  return root;
}

async function writeScript(file, body, mode = 0o755) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, `#!/bin/sh\nPATH=/usr/bin:/bin\n${body}\n`, { mode });
}

// A program that appends a line to <root>/started.log when it runs.
const marker = (root, name) => writeScript(path.join(root, 'bin', name), `echo ${name} >> '${root}/started.log'`);

async function waitForFile(file, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await fs.readFile(file, 'utf8');
    } catch (e) {
      if (e.code !== 'ENOENT' || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

async function waitForLines(file, count) {
  const end = Date.now() + 10000;
  for (;;) {
    const lines = (await waitForFile(file)).split('\n').filter(Boolean);
    if (lines.length >= count || Date.now() > end) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const wineDir = (unixPath) => 'Z:' + unixPath.replaceAll('/', '\\');
const helperDir = process.env.KF_APPSTARTER_PATH_DIR ?? '';
const linuxEnv = (pathValue) => ({ ...process.env, PATH: pathValue });

function assertRun(r, { status, stdout = '', stderr = '' }, label = '') {
  assert.equal(r.stderr.toString('latin1'), Buffer.from(stderr).toString('latin1'), label);
  assert.equal(r.stdout.toString(), stdout, label);
  assert.equal(r.status, status, label);
}

test('input that ends before the terminator is a read failure', async () => {
  for (const input of ['', 'notepad', 'close', 'a???b\n']) {
    assertRun(await run('appstarter', { input }), { status: 1, stderr: 'Erro ao ler mensagem: EOF\n' }, input);
  }
  const child = start('appstarter', { stdio: ['ignore', 'pipe', 'pipe'] });
  assertRun(await collect(child), { status: 1, stderr: 'Erro ao ler mensagem: EOF\n' }, 'null device');
});

test('the close request ends at its first asterisk with status 2', async () => {
  for (const input of ['close*', 'close**', 'close*notepad*']) {
    assertRun(await run('appstarter', { input }), { status: 2, stderr: 'Fechamento antecipado' }, input);
  }
});

test('empty entries start nothing and say nothing', async () => {
  for (const input of ['*', '???*', '??????*']) {
    assertRun(await run('appstarter', { input }), { status: 0 }, input);
  }
});

test('a missing bare name is reported and the run still succeeds', async () => {
  const r = await run('appstarter', { input: 'kf_nope???*' });
  assertRun(r, { status: 0, stderr: `Erro ao iniciar kf_nope: exec: "kf_nope": ${notFoundInPath}` });
});

test('the quoted path escapes what does not print, the entry stays as received', async () => {
  // A no-break space, a zero-width space and a private-use character beside printable letters.
  const entry = 'kf\u00a0no\u200bpe\u{f0000}\u00e9';
  const r = await run('appstarter', { input: `${entry}*` });
  const quoted = '"kf\\u00a0no\\u200bpe\\U000f0000\u00e9"';
  assertRun(r, { status: 0, stderr: `Erro ao iniciar ${entry}: exec: ${quoted}: ${notFoundInPath}` });
});

// A program named kfmarker that appends one line to <cwd>/kfmarker.log each time it runs: a shell
// script on Linux, the test program on PATH under Wine. Returns the environment and folder to run
// the relauncher with.
async function markerSetup(t) {
  const root = await sandbox(t);
  if (isWindowsBuild) {
    return { root, cwd: root, env: { ...process.env, WINEPATH: wineDir(helperDir) } };
  }
  await writeScript(path.join(root, 'bin', 'kfmarker'), `echo kfmarker >> '${root}/kfmarker.log'`);
  return { root, cwd: root, env: linuxEnv(path.join(root, 'bin')) };
}
const markerLines = (root, count) => waitForLines(path.join(root, 'kfmarker.log'), count);

test('near-misses of close are tried as programs', async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  const cases = [
    ['Close', '"Close"'],
    ['close ', '"close "'],
    ['close\n', '"close\\n"'],
  ];
  for (const [entry, quoted] of cases) {
    const r = await run('appstarter', { input: `${entry}*`, env, cwd });
    assertRun(r, { status: 0, stderr: `Erro ao iniciar ${entry}: exec: ${quoted}: ${notFoundInPath}` }, entry);
  }
  const r = await run('appstarter', { input: 'close???kfmarker*', env, cwd });
  assertRun(r, {
    status: 0,
    stdout: 'Iniciado: kfmarker\n',
    stderr: `Erro ao iniciar close: exec: "close": ${notFoundInPath}`,
  });
  assert.equal((await markerLines(root, 1)).length, 1);
});

test('only the first request counts and duplicates start twice', async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  const one = await run('appstarter', { input: 'kfmarker*kfmarker*', env, cwd });
  assertRun(one, { status: 0, stdout: 'Iniciado: kfmarker\n' });
  const two = await run('appstarter', { input: 'kfmarker???kfmarker???*', env, cwd });
  assertRun(two, { status: 0, stdout: 'Iniciado: kfmarker\nIniciado: kfmarker\n' });
  await new Promise((r) => setTimeout(r, 300)); // room for a wrongly started fourth run to show
  assert.equal((await markerLines(root, 3)).length, 3);
});

test('a request longer than the read buffer is read whole', async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  const input = `kfmarker${'???'.repeat(2000)}kfmarker*`;
  assert.ok(input.length > 4096 * 1.4);
  const r = await run('appstarter', { input, env, cwd });
  assertRun(r, { status: 0, stdout: 'Iniciado: kfmarker\nIniciado: kfmarker\n' });
  // Both copies ran; they also must be done writing before the folder is removed.
  assert.equal((await markerLines(root, 2)).length, 2);
});

test('it acts when the terminator arrives, while input stays open', async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  const child = start('appstarter', { env, cwd });
  const done = collect(child);
  child.stdin.write('kfmarker???');
  await new Promise((r) => setTimeout(r, isWindowsBuild ? 1500 : 300));
  assert.equal(child.exitCode, null, 'no terminator yet: still reading');
  child.stdin.write('kfmarker*');
  // Standard input is never closed here: the run must end on the asterisk alone.
  assertRun(await done, { status: 0, stdout: 'Iniciado: kfmarker\nIniciado: kfmarker\n' });
  assert.equal((await markerLines(root, 2)).length, 2);
});

test('program paths and the failure reasons', { skip: linuxOnly }, async (t) => {
  const root = await sandbox(t);
  const bin = path.join(root, 'bin');
  const bin2 = path.join(root, 'bin2');
  await marker(root, 'mark');
  await writeScript(path.join(root, 'rel', 'relonly'), 'true');
  await writeScript(path.join(root, 'cwdonly'), 'true');
  await writeScript(path.join(bin, 'plain'), 'true', 0o644);
  await writeScript(path.join(bin2, 'plain'), `echo plain >> '${root}/started.log'`);
  await fs.writeFile(path.join(bin, 'junk'), Buffer.from([1, 2, 3, 0, 0x7f, 0x45]), { mode: 0o755 });
  await fs.symlink('loop', path.join(root, 'loop'));
  await fs.mkdir(path.join(root, 'Tool.app'));

  const fail = (entry, failure) => ({ status: 0, stderr: `Erro ao iniciar ${entry}: ${failure}` });
  const cases = [
    // [PATH, entry, expected]
    [`rel:${bin}`, 'relonly', fail('relonly', `exec: "relonly": ${relativeReason}`)],
    [`:${bin}`, 'cwdonly', fail('cwdonly', `exec: "cwdonly": ${relativeReason}`)],
    [`${bin}:`, 'cwdonly', fail('cwdonly', `exec: "cwdonly": ${relativeReason}`)],
    ['nothere:', 'cwdonly', fail('cwdonly', `exec: "cwdonly": ${relativeReason}`)],
    [bin, 'cwdonly', fail('cwdonly', `exec: "cwdonly": ${notFoundInPath}`)],
    [`${bin}:${bin2}`, 'plain', { status: 0, stdout: 'Iniciado: plain\n' }],
    [bin, 'plain', fail('plain', `exec: "plain": ${notFoundInPath}`)],
    [bin, `${root}/nope`, fail(`${root}/nope`, `exec: "${root}/nope": file does not exist`)],
    [bin, `${bin}/mark/x`, fail(`${bin}/mark/x`, `exec: "${bin}/mark/x": file does not exist`)],
    [bin, bin, fail(bin, `exec: "${bin}": permission denied`)],
    [bin, `${bin}/plain`, fail(`${bin}/plain`, `exec: "${bin}/plain": permission denied`)],
    // A path the system cannot look up for another reason carries the system's text.
    [bin, `${root}/loop`, fail(`${root}/loop`, `exec: "${root}/loop": Too many levels of symbolic links`)],
    [bin, `${bin}/mark\n`, fail(`${bin}/mark\n`, `exec: "${bin}/mark\\n": file does not exist`)],
    [bin, `${bin}/junk`, fail(`${bin}/junk`, `fork/exec ${bin}/junk: Exec format error`)],
    [bin, 'junk', fail('junk', `fork/exec ${bin}/junk: Exec format error`)],
    [bin, 'kf%v', fail('kf%v', `exec: "kf%v": ${notFoundInPath}`)],
    [bin, './mark', fail('./mark', `exec: "./mark": file does not exist`)],
    ['', 'mark', fail('mark', `exec: "mark": ${notFoundInPath}`)],
    // A folder named like an app bundle is no program on Linux (a Mac opens it: darwin/bundle.*).
    ...(isMacBuild ? [] : [[bin, `${root}/Tool.app`, fail(`${root}/Tool.app`, `exec: "${root}/Tool.app": permission denied`)]]),
  ];
  for (const [pathValue, entry, expected] of cases) {
    const r = await run('appstarter', { input: `${entry}*`, env: linuxEnv(pathValue), cwd: root });
    assertRun(r, expected, `${pathValue} ${entry}`);
  }
  assert.deepEqual(await waitForLines(path.join(root, 'started.log'), 1), ['plain']);
});

test('a started program outlives the relauncher with only the null device, no other descriptor, default signals, no mask and a session of its own', { skip: procOnly }, async (t) => {
  const root = await sandbox(t);
  const go = path.join(root, 'go');
  // The shell keeps its own script open (that descriptor is allowed); everything else must be
  // /dev/null. The listing's redirection is made in a subshell, so it never touches the shell the
  // relauncher started.
  await writeScript(
    path.join(root, 'bin', 'watcher'),
    [
      `i=0; while [ ! -e '${go}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done`,
      'shell=$$',
      `(ls -l /proc/$shell/fd; grep -E '^(Pid|NSsid|SigIgn|SigBlk):' /proc/$shell/status) > '${root}/fds.tmp'`,
      `mv '${root}/fds.tmp' '${root}/fds'`,
    ].join('\n'),
  );
  // Extra inherited descriptors stand for anything else the front end might pass along: a file,
  // and two pipes as a front end that spawns with more than three stdio entries leaves them.
  const extra = await fs.open(path.join(root, 'extra'), 'w');
  t.after(() => extra.close());
  // The relauncher itself is started with SIGINT and SIGQUIT ignored, as a caller may leave them.
  const child = spawn('/bin/sh', ['-c', 'trap "" INT QUIT; exec "$0"', programPath('appstarter')], {
    env: linuxEnv(path.join(root, 'bin')),
    stdio: ['pipe', 'pipe', 'pipe', extra.fd, 'pipe', 'pipe'],
  });
  const done = collect(child);
  child.stdin.write('watcher*');
  assertRun(await done, { status: 0, stdout: 'Iniciado: watcher\n' });

  await fs.writeFile(go, '');
  const listing = await waitForFile(path.join(root, 'fds'));
  const fds = listing
    .split('\n')
    .filter((l) => l.includes(' -> '))
    .map((l) => {
      const [fd, target] = l.split(' -> ');
      return [fd.trim().split(/\s+/).pop(), target.trim()];
    });
  const standard = fds.filter(([fd]) => ['0', '1', '2'].includes(fd));
  assert.deepEqual(standard.map(([, target]) => target), ['/dev/null', '/dev/null', '/dev/null'], listing);
  const others = fds.filter(([fd]) => !['0', '1', '2'].includes(fd));
  for (const [fd, target] of others) {
    assert.equal(target, path.join(root, 'bin', 'watcher'), `descriptor ${fd} leaked:\n${listing}`);
  }
  // The relauncher ignores SIGPIPE for itself and was handed SIGINT and SIGQUIT ignored; the program
  // must begin with every disposition at its default and nothing blocked. Signals 32 and 33 are the
  // C library's own, which its spawn leaves ignored and no caller can name.
  const libcOwn = (1n << 31n) | (1n << 32n);
  for (const field of ['SigIgn', 'SigBlk']) {
    const mask = BigInt('0x' + listing.match(new RegExp(`^${field}:\\s*(\\w+)`, 'm'))[1]);
    assert.equal(mask & ~libcOwn, 0n, `${field} is not empty:\n${listing}`);
  }
  // A session of its own: it leads it, so no terminal of the relauncher's reaches it.
  const field = (name) => listing.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm'))[1];
  assert.equal(field('NSsid'), field('Pid'), `not a session of its own:\n${listing}`);
});

// Ended programs are reaped as the run goes, so they do not count against the user's process
// limit. Run as an otherwise unused user, since root is not held to the limit.
test('2,000 starts under a process limit of 100', { skip: procOnly || (process.getuid() !== 0 && 'needs root to run as another user') }, async () => {
  const uid = String(60000 + (process.pid % 5000));
  const env = linuxEnv('/usr/bin:/bin');
  // A coverage build writes its counters as it ends, and that user may not write the build's: its
  // counters go to a folder of its own (the same paths are counted by the runs as root).
  const counters = process.env.KF_COVERAGE === 'ON' ? await fs.mkdtemp(path.join(os.tmpdir(), 'kf-gcov-')) : null;
  if (counters) {
    await fs.chmod(counters, 0o777);
    env.GCOV_PREFIX = counters;
  }
  try {
    const child = spawn(
      'setpriv',
      ['--reuid', uid, '--regid', uid, '--clear-groups', 'prlimit', '--nproc=100', '--', programPath('appstarter')],
      { env },
    );
    const done = collect(child, { timeoutMs: 120000 });
    child.stdin.end(Array(2000).fill('true').join('???') + '*');
    assertRun(await done, { status: 0, stdout: 'Iniciado: true\n'.repeat(2000) });
  } finally {
    if (counters) await fs.rm(counters, { recursive: true, force: true });
  }
});

// Under Wine: the Windows search and process creation for real.

test('Windows: missing programs with and without an extension', { skip: windowsOnly }, async () => {
  const cases = [
    ['kf_nope', `exec: "kf_nope": ${notFoundInPath}`],
    ['kf_nope.txt', 'exec: "kf_nope.txt": file does not exist'],
    ['C:\\kf\\nope', `exec: "C:\\\\kf\\\\nope": ${notFoundInPath}`],
    ['C:\\kf\\a.exe\n', 'exec: "C:\\\\kf\\\\a.exe\\n": file does not exist'],
  ];
  for (const [entry, failure] of cases) {
    const r = await run('appstarter', { input: `${entry}*` });
    assertRun(r, { status: 0, stderr: `Erro ao iniciar ${entry}: ${failure}` }, entry);
  }
  // A listed extension is handed to the system untested: the failure is the creation's.
  const r = await run('appstarter', { input: 'C:\\kf\\nope.exe*' });
  assert.equal(r.status, 0);
  assert.equal(r.stdout.length, 0);
  assert.match(r.stderr.toString(), /^Erro ao iniciar C:\\kf\\nope\.exe: fork\/exec C:\\kf\\nope\.exe: \S.*[^\r\n]$/);
});

test('Windows: a program on PATH starts with the null device and its name as command line', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  const env = { ...process.env, WINEPATH: wineDir(helperDir) };
  const r = await run('appstarter', { input: 'kfmarker???*', env, cwd: root });
  assertRun(r, { status: 0, stdout: 'Iniciado: kfmarker\n' });
  // GetFileType 2 is a character device: the null device on all three handles.
  assert.deepEqual(await markerLines(root, 1), ['kfmarker|2 2 2']);
});

test('Windows: the started program holds none of the relauncher\'s pipes', { skip: windowsOnly }, async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  await fs.writeFile(path.join(root, 'kfmarker.wait'), '');
  const child = start('appstarter', { env, cwd });
  // Standard output closes when the relauncher ends, unless the program (still waiting)
  // inherited it. Standard error cannot tell: Wine keeps its own Unix stderr in every process.
  const stdoutEnded = new Promise((resolve) => child.stdout.on('end', resolve));
  const done = collect(child);
  child.stdin.end('kfmarker*');
  await stdoutEnded;
  await assert.rejects(fs.access(path.join(root, 'kfmarker.log')), 'the program had already ended');
  assertRun(await done, { status: 0, stdout: 'Iniciado: kfmarker\n' });
  assert.deepEqual(await markerLines(root, 1), ['kfmarker|2 2 2']);
});

test('Windows: a batch file path is not read as commands', { skip: windowsOnly }, async (t) => {
  const { root, cwd, env } = await markerSetup(t);
  // Unquoted, the command processor would run "kfmarker" from this folder name.
  const folder = path.join(root, 'x&kfmarker&');
  await fs.mkdir(folder);
  await fs.writeFile(path.join(folder, 'r.bat'), '@echo ran> "%~dp0ran.txt"\r\n');
  const entry = `${wineDir(folder)}\\r.bat`;
  const r = await run('appstarter', { input: `${entry}*`, env, cwd });
  assertRun(r, { status: 0, stdout: `Iniciado: ${entry}\n` });
  assert.equal((await waitForFile(path.join(folder, 'ran.txt'))).trim(), 'ran');
  await assert.rejects(fs.access(path.join(root, 'kfmarker.log')), 'kfmarker was started');
});

test('Windows: a copy in the current folder is refused unless the folder search is off or PATH has it too', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  await fs.copyFile(path.join(helperDir, 'kfmarker.exe'), path.join(root, 'kfmarker.exe'));
  const env = { ...process.env, WINEPATH: wineDir(helperDir) };
  const r = await run('appstarter', { input: 'kfmarker*', env, cwd: root });
  assertRun(r, { status: 0, stderr: `Erro ao iniciar kfmarker: exec: "kfmarker": ${relativeReason}` });

  // Windows looks only at whether the variable exists; Wine takes an empty value for unset.
  const off = { ...env, NoDefaultCurrentDirectoryInExePath: '1' };
  const r2 = await run('appstarter', { input: 'kfmarker*', env: off, cwd: root });
  assertRun(r2, { status: 0, stdout: 'Iniciado: kfmarker\n' });
  assert.deepEqual(await markerLines(root, 1), ['kfmarker|2 2 2']);

  // The same file met again through an absolute PATH folder is started from there.
  const again = { ...process.env, WINEPATH: wineDir(root) };
  const r3 = await run('appstarter', { input: 'kfmarker*', env: again, cwd: root });
  assertRun(r3, { status: 0, stdout: 'Iniciado: kfmarker\n' });
  assert.equal((await markerLines(root, 2)).length, 2);
});

// A batch file is run by the command processor, which reads its command line again by its own
// rules. Each batch file here writes its own name into <root>\ran.txt: the file that ran.
async function batchFile(file, root) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  const name = path.basename(path.dirname(file)) + '/' + path.basename(file);
  await fs.writeFile(file, `@echo ${name}> "${wineDir(root)}\\ran.txt"\r\n`);
}

// Wine takes PATHEXT from its registry, not from the Unix environment: a command processor sets it
// for the relauncher, as a Windows parent would.
function runWithPathext(pathext, { input, env, cwd }) {
  const line = `set PATHEXT=${pathext}&& ${wineDir(programPath('appstarter'))}`;
  const child = spawn(emulator, ['cmd', '/c', line], { env, cwd });
  const done = collect(child);
  child.stdin.end(input);
  return done;
}

test('Windows: a batch file runs exactly the file that was checked', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  const bin = path.join(root, 'bin');
  const cwd = path.join(root, 'cwd');
  await batchFile(path.join(bin, 'tool.bat'), root);
  await batchFile(path.join(bin, 'tool2.bat'), root);
  // Look-alikes the command processor would find first by its own search.
  await batchFile(path.join(cwd, 'tool.bat'), root);
  await batchFile(path.join(cwd, 'tool2.bat'), root);
  const base = { ...process.env, WINEPATH: wineDir(bin) };
  const off = { ...base, NoDefaultCurrentDirectoryInExePath: '1' };
  const cases = [
    // [label, entry, environment, PATHEXT or none, the batch file that must run]
    ['the folder search off, a look-alike in the current folder', 'tool', off, null, 'bin/tool.bat'],
    ['PATHEXT items without their dot', 'tool2', off, 'EXE;BAT', 'bin/tool2.bat'],
    ['a path with a directory part', '..\\bin\\tool', base, null, 'bin/tool.bat'],
  ];
  for (const [label, entry, env, pathext, ran] of cases) {
    await fs.rm(path.join(root, 'ran.txt'), { force: true });
    const options = { input: `${entry}*`, env, cwd };
    const r = await (pathext ? runWithPathext(pathext, options) : run('appstarter', options));
    assertRun(r, { status: 0, stdout: `Iniciado: ${entry}\n` }, label);
    assert.equal((await waitForFile(path.join(root, 'ran.txt'))).trim(), ran, label);
  }
});

test('Windows: a batch file whose path holds % is refused before it starts', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  const folder = path.join(root, 'bin');
  // The command processor would expand %OS% even inside quotes, and run the other file.
  await batchFile(path.join(folder, 'pct%OS%.bat'), root);
  await batchFile(path.join(folder, 'pctWindows_NT.bat'), root);
  const reason = 'batch file path holds %, which the command processor would expand';
  const full = `${wineDir(folder)}\\pct%OS%.bat`;
  const quoted = `"${full.replaceAll('\\', '\\\\')}"`;
  const env = { ...process.env, WINEPATH: wineDir(folder), NoDefaultCurrentDirectoryInExePath: '1' };
  // The full path as received, and a bare name that resolves to it: the failure names the file.
  for (const entry of [full, 'pct%OS%']) {
    const r = await run('appstarter', { input: `${entry}*`, env, cwd: root });
    assertRun(r, { status: 0, stderr: `Erro ao iniciar ${entry}: exec: ${quoted}: ${reason}` }, entry);
  }
  await new Promise((r) => setTimeout(r, 1000)); // room for a wrongly started file to show
  await assert.rejects(fs.access(path.join(root, 'ran.txt')), 'a batch file ran');
});

// The relauncher as the front end starts it on Windows: hidden, in a console without a window
// (Node's windowsHide), through hidden_start, which joins that console itself so that a program
// that shared it would find it there. With `hold`, hidden_start stays until that file has that
// many lines.
function runHidden(input, { env, cwd, hold } = {}) {
  const args = [programPath('hidden_start'), wineDir(programPath('appstarter'))];
  if (hold) args.push(wineDir(hold[0]), String(hold[1]));
  const child = spawn(emulator, args, { env: env ?? process.env, cwd });
  const done = collect(child);
  child.stdin.end(input);
  return done;
}

// The lane gives Wine a display (tests/lib/wine-start), so a console window would be a real one.
test('Windows: each console program gets a console of its own without a window', { skip: windowsOnly }, async (t) => {
  await assert.doesNotReject(fs.access(`${process.env.WINEPREFIX}.display`), 'the lane has no display');
  const root = await sandbox(t);
  const witness = wineDir(programPath('kfwitness'));
  const log = path.join(root, 'kfwitness.log');
  const r = await runHidden(`${witness}???${witness}*`, { cwd: root, hold: [log, 2] });
  assertRun(r, { status: 0, stdout: `Iniciado: ${witness}\n`.repeat(2) });
  // Each line: its id | the ids in its console | its console's window | its parent's command line.
  for (const line of await waitForLines(log, 2)) {
    const [pid, console, window] = line.split('|');
    assert.equal(console, pid, `shares a console: ${line}`);
    assert.equal(window, 'none', `a console window: ${line}`);
  }
});

// A batch file runs in the interpreter of the system folder, started as documented, so the path
// is read as a name whatever it holds. The batch file marks its own folder and starts the witness,
// which logs the interpreter's command line.
test('Windows: a batch file under a path of !, &, ^, spaces and other letters runs in the documented interpreter', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  const folder = path.join(root, 'kf!OS! a&b^c ç€');
  await fs.mkdir(folder);
  const witness = wineDir(programPath('kfwitness'));
  await fs.writeFile(path.join(folder, 'run.bat'), `@echo ran> "%~dp0ran.txt"\r\n@"${witness}"\r\n`);
  const entry = `${wineDir(folder)}\\run.bat`;
  const r = await runHidden(`${entry}*`, { cwd: root });
  assertRun(r, { status: 0, stdout: `Iniciado: ${entry}\n` });
  assert.equal((await waitForFile(path.join(folder, 'ran.txt'))).trim(), 'ran');
  const [line] = await waitForLines(path.join(root, 'kfwitness.log'), 1);
  const interpreter = 'C:\\windows\\system32\\cmd.exe';
  assert.equal(line.split('|').slice(3).join('|'), `"${interpreter}" /d /v:off /s /c ""${entry}""`);
});

// AutoRun commands of the registry run before anything a plain "cmd /c" is given; /d stops them.
test('Windows: the AutoRun command of the registry does not run before a batch file', { skip: windowsOnly }, async (t) => {
  const root = await sandbox(t);
  const key = 'HKCU\\Software\\Microsoft\\Command Processor';
  const reg = (...args) => collect(spawn(emulator, ['reg', ...args], { stdio: ['ignore', 'pipe', 'pipe'] }));
  const autorunLog = path.join(root, 'autorun.txt');
  assert.equal((await reg('add', key, '/v', 'AutoRun', '/t', 'REG_SZ', '/d', `echo autorun>> "${wineDir(autorunLog)}"`, '/f')).status, 0);
  t.after(() => reg('delete', key, '/v', 'AutoRun', '/f'));

  // The control: does this interpreter run AutoRun commands at all?
  await collect(spawn(emulator, ['cmd', '/c', 'rem'], { stdio: ['ignore', 'pipe', 'pipe'] }));
  const honoured = await fs.access(autorunLog).then(() => true, () => false);
  await fs.rm(autorunLog, { force: true });

  await batchFile(path.join(root, 'bin', 'auto.bat'), root);
  const entry = `${wineDir(path.join(root, 'bin'))}\\auto.bat`;
  const r = await runHidden(`${entry}*`, { cwd: root });
  assertRun(r, { status: 0, stdout: `Iniciado: ${entry}\n` });
  assert.equal((await waitForFile(path.join(root, 'ran.txt'))).trim(), 'bin/auto.bat');
  await assert.rejects(fs.access(autorunLog), 'the AutoRun command ran');
  if (!honoured) t.skip('this command processor runs no AutoRun command even without /d (Wine 8)');
});

// A program under a path of more than 300 characters, named by it and found through PATH.
test('a program under a path of more than 300 characters is found, by its path and through PATH', async (t) => {
  const root = await sandbox(t);
  const folder = path.join(root, 'd'.repeat(120), 'e'.repeat(120), 'f'.repeat(60));
  const name = 'kflong';
  const file = path.join(folder, name + exeSuffix);
  if (isWindowsBuild) {
    await fs.mkdir(folder, { recursive: true });
    await fs.copyFile(path.join(helperDir, 'kfmarker.exe'), file);
  } else {
    await writeScript(file, `echo ${name} >> '${root}/kfmarker.log'`);
  }
  const absolute = isWindowsBuild ? `${wineDir(folder)}\\${name}${exeSuffix}` : file;
  assert.ok(absolute.length > 300);
  const env = isWindowsBuild ? { ...process.env, WINEPATH: wineDir(folder) } : linuxEnv(folder);
  const runOne = (input) => (isWindowsBuild ? runHidden(input, { env, cwd: root }) : run('appstarter', { input, env, cwd: root }));
  for (const entry of [absolute, name]) {
    const r = await runOne(`${entry}*`);
    if (isWindowsBuild && r.stdout.length === 0) {
      // Wine 8 creates no process from a path of MAX_PATH or more, in any form; the search must
      // still have found the file, so that only the creation fails.
      assert.equal(r.status, 0, entry);
      const failure = r.stderr.toString();
      assert.ok(failure.startsWith(`Erro ao iniciar ${entry}: fork/exec ${absolute}: `), failure);
      continue;
    }
    assertRun(r, { status: 0, stdout: `Iniciado: ${entry}\n` }, entry);
  }
  if (!isWindowsBuild) assert.equal((await markerLines(root, 2)).length, 2);
});
