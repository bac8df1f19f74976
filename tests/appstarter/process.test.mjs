import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run } from '../lib/proc.mjs';

test('starts and ends', async () => {
  const r = await run('appstarter', { input: '' });
  assert.equal(r.status, 0);
});
