// hostgauge through its pipes, as the front end drives it: the first message, request lines,
// "Exit", the end of input and the exit statuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  collect,
  firstMessageLine,
  isWindowsBuild,
  lineReader,
  run,
  sanitized,
  start,
  wineStartsMayFail,
} from '../lib/proc.mjs';

const FIRST = firstMessageLine.slice(0, -1);
const EOF_TEXT = 'Erro ao ler mensagem: EOF\n';

// Splits standard output into lines; every message ends in one 0x0A and no 0x0D comes from us.
function lines(stdout) {
  const text = stdout.toString('latin1');
  assert.ok(text === '' || text.endsWith('\n'), `unterminated output: ${JSON.stringify(text)}`);
  assert.ok(!text.includes('\r'), 'a carriage return in the output');
  return text === '' ? [] : text.slice(0, -1).split('\n');
}

// The `controle` of every line after the first, which must be the initial message.
function controles(stdout) {
  const [first, ...answers] = lines(stdout);
  assert.equal(first, FIRST);
  return answers.map((l) => JSON.parse(Buffer.from(l, 'latin1').toString('utf8')).controle);
}

test('end of input before any request: first message, then status 6', async () => {
  const r = await run('hostgauge', { input: '' });
  assert.equal(r.stdout.toString(), FIRST + '\n');
  assert.equal(r.stderr.toString(), EOF_TEXT);
  assert.equal(r.status, 6);
});

test('one request then end of input: answered, then status 6', async () => {
  const r = await run('hostgauge', { input: 'refresh\n' });
  assert.deepEqual(controles(r.stdout), ['refresh']);
  assert.equal(r.stderr.toString(), EOF_TEXT);
  assert.equal(r.status, 6);
});

test('requests are answered in order with their trimmed text', async () => {
  const long = 'x'.repeat(10000);
  const cases = [
    ['exit\nEXIT\n', ['exit', 'EXIT']],
    ['\n \t \n\u3000\u00a0\r\n', ['', '', '']],
    ['  a b \r\n', ['a b']],
    ['a\tb\n', ['a\tb']],
    [long + '\n', [long]],
    ['a\nunterminated', ['a']],
  ];
  for (const [input, expected] of cases) {
    const r = await run('hostgauge', { input });
    assert.deepEqual(controles(r.stdout), expected, JSON.stringify(input));
    assert.equal(r.stderr.toString(), EOF_TEXT);
    assert.equal(r.status, 6);
  }
});

test('request bytes travel unchanged apart from the JSON escapes', async () => {
  const input = Buffer.concat([
    Buffer.from('a\tb\rc<&>'),
    Buffer.from([0xff, 0xc3, 0xa9, 0x1b]),
    Buffer.from('\n'),
  ]);
  const r = await run('hostgauge', { input });
  const [, answer] = lines(r.stdout);
  assert.ok(
    Buffer.from(answer, 'latin1').includes(
      Buffer.from('{"controle":"a\\tb\\rc\\u003c\\u0026\\u003e\\ufffd\u00e9\\u001b","temBateria":'),
    ),
    answer,
  );
});

test('Exit ends with status 0 and nothing after it is answered', async () => {
  const cases = [
    ['Exit\n', []],
    [' Exit \r\n', []],
    ['\u2003Exit\t\n', []],
    ['one\nExit\ntwo\nthree\n', ['one']],
    ['Exit\nafter\nand more without a line feed', []],
  ];
  for (const [input, expected] of cases) {
    const r = await run('hostgauge', { input });
    assert.deepEqual(controles(r.stdout), expected, JSON.stringify(input));
    assert.equal(r.stderr.toString(), '', JSON.stringify(input));
    assert.equal(r.status, 0, JSON.stringify(input));
  }
});

test('Exit with stdin still open ends the agent at once with status 0', async () => {
  const child = start('hostgauge');
  const done = collect(child);
  const out = lineReader(child.stdout);
  assert.equal((await out.next()).toString(), FIRST);
  child.stdin.write('before\n');
  assert.equal(JSON.parse((await out.next()).toString()).controle, 'before');
  child.stdin.write('Exit\n');
  const r = await done;
  assert.equal(r.status, 0);
  assert.equal(r.stderr.toString(), '');
  assert.equal(out.rest().length, 0);
});

// Under Wine every start costs tens of milliseconds, and sanitizers slow each run; the race is
// still exercised, just fewer times.
const exitRuns = isWindowsBuild ? 100 : sanitized ? 300 : 1000;

// Under Wine with address randomization a start now and then fails before the program runs:
// status 1 and not one byte on either stream (tests/lib/wine-run says why). The agent cannot end
// that way: its first act is writing its first message, and its only status 1 comes with the
// battery message. Only where the launcher cannot turn randomization off are such runs counted
// apart, and a share of them too large for that rare slip fails; anywhere else they fail as any
// other run.
const startsMayFail = wineStartsMayFail();
const wineStartFailed = (r) =>
  startsMayFail && r.status === 1 && r.stdout.length === 0 && r.stderr.length === 0;
const firstLineOnly = (out) =>
  out.indexOf(0x0a) === out.length - 1 && out.includes('"controle":"ready"');

test(`Exit then the end of input: always status 0 and an empty standard error (${exitRuns} runs)`, async (t) => {
  // The end of input right after "Exit" must never be reported, however the two tasks interleave.
  const failures = [];
  const wineFailed = [];
  const one = async (i) => {
    const r = await run('hostgauge', { input: 'Exit\n' });
    if (wineStartFailed(r)) {
      wineFailed.push(i);
    } else if (r.status !== 0 || r.stderr.length !== 0 || !firstLineOnly(r.stdout)) {
      failures.push(`run ${i}: status ${r.status}, stderr ${JSON.stringify(r.stderr.toString())}, stdout ${JSON.stringify(r.stdout.toString().slice(0, 80))}`);
    }
  };
  const parallel = 4;
  for (let i = 0; i < exitRuns; i += parallel) {
    await Promise.all(Array.from({ length: Math.min(parallel, exitRuns - i) }, (_, k) => one(i + k)));
  }
  if (wineFailed.length) t.diagnostic(`Wine could not start runs ${wineFailed.join(', ')}`);
  assert.deepEqual(failures, []);
  assert.ok(wineFailed.length <= exitRuns / 20, `${wineFailed.length} of ${exitRuns} runs never started`);
});

test('lines written at once are answered in order without idle waits between them', async () => {
  const child = start('hostgauge');
  const done = collect(child);
  const out = lineReader(child.stdout);
  await out.next();
  // A single request's round trip bounds what the pass and the pipes cost.
  let single = Infinity;
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    child.stdin.write(`single${i}\n`);
    await out.next();
    single = Math.min(single, performance.now() - t0);
  }
  let batch = Infinity;
  for (let round = 0; round < 5; round++) {
    const t0 = performance.now();
    child.stdin.write(`r${round}a\nr${round}b\nr${round}c\n`);
    const got = [];
    for (let i = 0; i < 3; i++) got.push(JSON.parse((await out.next()).toString()).controle);
    batch = Math.min(batch, performance.now() - t0);
    assert.deepEqual(got, [`r${round}a`, `r${round}b`, `r${round}c`]);
  }
  child.stdin.end('Exit\n');
  assert.equal((await done).status, 0);
  // Two 100 ms idle waits inside a batch would add 200 ms to every round.
  assert.ok(batch < 3 * single + 150, `batch ${batch.toFixed(1)} ms, single ${single.toFixed(1)} ms`);
});

test('a closed standard output does not stop the agent', async () => {
  const child = start('hostgauge');
  const done = collect(child);
  child.stdout.destroy();
  // Give the first message time to meet the closed pipe, then ask for more answers than any pipe
  // buffer holds, each write meeting the closed pipe.
  await new Promise((resolve) => setTimeout(resolve, isWindowsBuild ? 1000 : 200));
  for (let i = 0; i < 200; i++) child.stdin.write(`after-close-${i}\n`);
  child.stdin.end('Exit\n');
  const r = await done;
  assert.equal(r.signal, null);
  assert.equal(r.status, 0);
  assert.equal(r.stderr.toString(), '');
});
