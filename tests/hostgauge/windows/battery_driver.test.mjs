// The Windows build under Wine reading batteries through the system's own calls: the test battery
// driver (kfbattery.sys, installed in the tests' private prefix) serves one port per `port` of a
// replay fixture, and hostgauge.exe, driven through pipes, must answer exactly what the replay
// predicts for that fixture: battery_replay_predict runs the same main loop, pass and walk over
// the replay's checking fake. Every fixture of the folder is run; the driver answers only the
// requests (control code, information level, tag) of the script the replay's loader writes, so a
// request the port layer bent is refused, and it counts the opens and closes of its ports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { collect, emulator, lineReader, programPath, start } from '../../lib/proc.mjs';

const fixtureDir = process.env.KF_BATTERY_FIXTURES;
const fixtures = readdirSync(fixtureDir)
  .filter((f) => f.endsWith('.txt'))
  .sort();
const requests = ['refresh', 'again'];

function tool(...args) {
  const r = spawnSync(emulator, [programPath('battery_port_tool'), ...args], { timeout: 60000 });
  // What the tool printed, and how it ended when it printed nothing.
  const out = r.stdout.toString() || `no output: status ${r.status}, signal ${r.signal}, stderr ${JSON.stringify(r.stderr.toString())}`;
  return { status: r.status, out };
}

function counts() {
  const r = tool('counts');
  assert.equal(r.status, 0, r.out);
  const [, opens, closes, cancels, pending, wrong, first] = r.out.match(
    /^opens (\d+) closes (\d+) cancels (\d+) pending (\d+) wrong (\d+) ?(.*)\r?\n$/,
  );
  return {
    opens: Number(opens),
    closes: Number(closes),
    cancels: Number(cancels),
    pending: Number(pending),
    wrong: Number(wrong),
    first,
  };
}

// The replay's answer for the fixture: the agent's standard output, standard error and status.
function predict(fixture) {
  const r = spawnSync(emulator, [programPath('battery_replay_predict'), fixture], {
    input: requests.map((l) => l + '\n').join('') + 'Exit\n',
    timeout: 60000,
  });
  assert.notEqual(r.status, 99, r.stderr.toString());
  const lines = r.stdout.toString().split('\n');
  assert.equal(lines.pop(), '', 'the prediction ends in a line feed');
  return { lines, stderr: r.stderr.toString(), status: r.status };
}

// The processor and memory members come from the machine, not from the battery: in the predicted
// line they take the real line's values, byte for byte as the real line holds them.
const machineMembers = [
  'usoCPU', 'modeloCPU', 'coresCPU', 'threadsCPU', 'frequenciaCPU',
  'ramTotal', 'ramUsada', 'ramLivre', 'ramPorcentagem',
];
const member = (name) => new RegExp(`"${name}":("(?:[^"\\\\]|\\\\.)*"|[^,}]*)`);

function withMachineFigures(predicted, actual) {
  let line = predicted;
  for (const name of machineMembers) {
    const value = actual.match(member(name));
    assert.ok(value, `${name} in ${actual}`);
    line = line.replace(member(name), () => value[0]);
  }
  return line;
}

// Runs the agent over the loaded ports: each request is answered as predicted, and after each
// answer every handle the agent opened on a port is closed again.
async function runAgent(fixture, predicted) {
  const child = start('hostgauge');
  const done = collect(child, { timeoutMs: 60000 });
  try {
    const out = lineReader(child.stdout);
    const first = (await firstLine(out, done)).toString();
    assert.equal(withMachineFigures(predicted.lines[0], first), first, `${fixture}: first line`);
    let answered = 1;
    for (const request of requests) {
      child.stdin.write(request + '\n');
      // A failing pass ends the agent on this request.
      if (answered >= predicted.lines.length) break;
      const line = (await out.next(60000)).toString();
      assert.equal(withMachineFigures(predicted.lines[answered], line), line, `${fixture}: ${request}`);
      answered += 1;
      const c = counts();
      assert.equal(c.wrong, 0, `${fixture}: the driver refused a request: ${c.first}`);
      assert.equal(c.closes, c.opens, `${fixture}: a port handle left open after "${request}"`);
    }
  } catch (e) {
    child.kill('SIGKILL');
    await done.catch(() => {});
    throw e;
  }
  child.stdin.end('Exit\n');
  return done;
}

for (const fixture of fixtures) {
  test(fixture, async (t) => {
    const loaded = tool('load', 'Z:' + path.join(fixtureDir, fixture));
    if (loaded.status === 3 && /cannot be served by a driver/.test(loaded.out)) {
      t.skip(loaded.out.trim());
      return;
    }
    try {
      assert.equal(loaded.status, 0, loaded.out);
      const predicted = predict(fixture);
      const r = await runAgent(fixture, predicted);
      assert.equal(r.stderr.toString(), predicted.stderr, `${fixture}: standard error`);
      assert.equal(r.status, predicted.status, `${fixture}: exit status`);
      const c = counts();
      assert.equal(c.wrong, 0, `${fixture}: the driver refused a request: ${c.first}`);
      assert.equal(c.closes, c.opens, `${fixture}: a port handle left open`);
    } finally {
      const cleared = tool('clear');
      assert.equal(cleared.status, 0, cleared.out);
    }
  });
}

// The walk as real machines need it, checked on the figures themselves rather than against the
// replay's prediction (which runs the same walk).
const fixturePath = (name) => 'Z:' + path.join(fixtureDir, name);

async function withFixture(name, body) {
  const loaded = tool('load', fixturePath(name));
  assert.equal(loaded.status, 0, loaded.out);
  try {
    await body();
  } finally {
    const cleared = tool('clear');
    assert.equal(cleared.status, 0, cleared.out);
  }
}

// A figure as the message carries it: single precision, written in its shortest form.
const f32 = (x) => Math.fround(x);

// The agent's first line; when there is none, how the agent ended.
async function firstLine(out, done) {
  try {
    return await out.next(60000);
  } catch (e) {
    const r = await done.catch((d) => ({ status: d.message, stderr: '' }));
    throw new Error(`no first line (${e.message}): status ${r.status}, stderr ${JSON.stringify(r.stderr.toString())}`);
  }
}

// One request's answer, and the agent ended with Exit; the answer's battery members by name.
async function oneAnswer(name) {
  const child = start('hostgauge');
  const done = collect(child, { timeoutMs: 60000 });
  const out = lineReader(child.stdout);
  await firstLine(out, done);
  child.stdin.write('refresh\n');
  const line = JSON.parse((await out.next(60000)).toString());
  child.stdin.end('Exit\n');
  const r = await done;
  assert.equal(r.status, 0, r.stderr.toString());
  const c = counts();
  assert.equal(c.closes, c.opens, `${name}: a port handle left open`);
  return line;
}

test('only the machine\'s batteries: a peripheral\'s or a UPS beside the pack leaves the pack\'s figures', async () => {
  // The T560 front pack, discharging at 7.9 W on 11.85 V: 27300 of 41800 mWh.
  const pack = { estado: 'Discharging', voltagem: 11.85, capacidadeTotal: 41800 / 11.85 };
  for (const name of ['peripheral-after-pack.txt', 'ups-beside-pack.txt']) {
    await withFixture(name, async () => {
      const m = await oneAnswer(name);
      assert.equal(m.estado, pack.estado, name);
      assert.equal(f32(m.voltagem), f32(pack.voltagem), name);
      assert.equal(f32(m.capacidadeTotal), f32(pack.capacidadeTotal), name);
      assert.equal(m.temBateria, 1, name);
    });
  }
});

test('a UPS alone is the machine\'s battery', async () => {
  await withFixture('ups.txt', async () => {
    const m = await oneAnswer('ups.txt');
    assert.equal(m.estado, 'Full');
    assert.equal(f32(m.voltagem), f32(13.65));
    assert.equal(m.porcentagem, 100);
  });
});

test('a status answered after 500 ms is read as usual', async () => {
  await withFixture('status-slow.txt', async () => {
    const m = await oneAnswer('status-slow.txt');
    assert.equal(m.estado, 'Discharging');
    assert.equal(f32(m.voltagem), f32(15.329));
    assert.equal(f32(m.porcentagem), f32((38441 / 40371) * 100));
  });
});

test('a held status request is cancelled: status 1 and its text, every handle closed', async () => {
  await withFixture('status-held.txt', async () => {
    const child = start('hostgauge');
    // Far past the request's 3 s bound: an agent still running then hangs on the request.
    const hangBound = 30000;
    const done = collect(child, { timeoutMs: hangBound });
    const out = lineReader(child.stdout);
    await firstLine(out, done);
    child.stdin.write('refresh\nExit\n');
    const r = await done.catch((e) => {
      throw new Error(`the agent hung on a held battery request (no end within ${hangBound} ms): ${e.message}`);
    });
    assert.equal(r.stdout.toString().split('\n').length, 2, 'no answer after the first line');
    assert.equal(
      r.stderr.toString(),
      'Erro ao obter informações da bateria: DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): no answer within 3 seconds',
    );
    assert.equal(r.status, 1);
    const c = counts();
    assert.ok(c.cancels >= 1, `the driver saw no cancel: ${JSON.stringify(c)}`);
    assert.equal(c.closes, c.opens, 'a port handle left open');
    assert.equal(c.wrong, 0, c.first);
  });
});

// A driver that ignores the cancel, and its handle's clean-up: the request stays pending in the
// driver until the test takes the port away. The agent gives the request up after its two waits
// (3 s, then 3 s for the cancel), leaves it to the system with its port open (closing the port
// could wait on a driver's clean-up that waits for the request), writes its failure and ends.
test('a request stuck past its cancel: the failure and status 1 within 6 s, the port kept open while the request is pending', async (t) => {
  const noAnswer = 'DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): no answer within 3 seconds';
  await withFixture('status-stuck.txt', async () => {
    // The agent's walk in one process that lives on after it: the walk returned, having released
    // its own handles, yet the port is still open, held by the pending request.
    const walked = tool('walk');
    assert.equal(walked.status, 0, walked.out);
    assert.match(walked.out, /^(.*)\r?\nopens 1 closes 0 cancels 1 pending 1 wrong 0\r?\n$/);
    assert.equal(walked.out.split(/\r?\n/)[0], noAnswer);

    const child = start('hostgauge');
    const done = collect(child, { timeoutMs: 60000 });
    const out = lineReader(child.stdout);
    await firstLine(out, done);
    let textAt = 0;
    let exitAt = 0;
    let err = '';
    child.stderr.on('data', (d) => {
      err += d;
      if (err.endsWith('seconds')) textAt = Date.now();
    });
    child.on('exit', () => { exitAt = Date.now(); });
    const askedAt = Date.now();
    child.stdin.write('refresh\n');
    const r = await done;
    assert.equal(r.stderr.toString(), `Erro ao obter informações da bateria: ${noAnswer}`);
    assert.equal(r.status, 1);
    assert.equal(r.stdout.toString().split('\n').length, 2, 'no answer after the first line');
    // Its two waits, then at once: the documented 6 s, with an allowance for this machine's own
    // delays under load (the pass, the pipes, Wine's server), far below a hang.
    const tookMs = textAt - askedAt;
    const allowanceMs = 14000;
    t.diagnostic(`failure written ${tookMs} ms after the request; the process ended ${exitAt - textAt} ms after it`);
    assert.ok(tookMs >= 5900 && tookMs <= 6000 + allowanceMs, `the failure came after ${tookMs} ms`);
    // What Wine does then: it ends the process at once, the request still pending in the driver
    // (the walk's and the agent's), and closes its handles. Windows keeps the process until the
    // request ends or is detached from it.
    const c = counts();
    assert.equal(c.pending, 2, `${JSON.stringify(c)}`);
    assert.equal(c.closes, c.opens, `${JSON.stringify(c)}`);
    assert.equal(c.wrong, 0, c.first);
  });
  assert.equal(counts().pending, 0, 'a request left pending once its port went');
});
