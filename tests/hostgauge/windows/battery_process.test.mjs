// The Windows build under Wine with a battery port that no driver serves, registered in the
// tests' private prefix: the port is listed, opening it fails with ERROR_FILE_NOT_FOUND, and the
// agent reports no battery instead of ending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { collect, emulator, lineReader, programPath, start } from '../../lib/proc.mjs';

function tool(command) {
  const r = spawnSync(emulator, [programPath('battery_port_tool'), command], { timeout: 60000 });
  return { status: r.status, out: r.stdout.toString() };
}

test('an unserved battery port is no battery', async () => {
  const added = tool('add');
  try {
    assert.equal(added.status, 0, added.out);
    assert.match(added.out, /^listed\r?\nopen error 2\r?\n$/);

    const child = start('hostgauge');
    const done = collect(child);
    const out = lineReader(child.stdout);
    assert.equal(JSON.parse((await out.next()).toString()).temBateria, 1);
    child.stdin.write('refresh\n');
    const answer = JSON.parse((await out.next()).toString());
    assert.equal(answer.temBateria, 0);
    assert.equal(answer.flag, 0);
    assert.equal(answer.estado, 'N/A');
    child.stdin.end('Exit\n');
    const r = await done;
    assert.equal(r.stderr.toString(), '');
    assert.equal(r.status, 0);
  } finally {
    tool('remove');
  }
});
