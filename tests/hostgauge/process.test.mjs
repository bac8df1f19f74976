import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/proc.mjs';

test('starts and ends', async () => {
  const r = await run('hostgauge', { input: '' });
  assert.equal(typeof r.status, 'number');
});
