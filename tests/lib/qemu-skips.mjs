// Loaded before a node test file in the ARM lanes (node --import): the cases that tests/qemu-user-
// skips.txt names for this CTest test are marked skipped, with the list's reason, and run nowhere.
import fs from 'node:fs';
import { createRequire, syncBuiltinESMExports } from 'node:module';

const require = createRequire(import.meta.url);
const nodeTest = require('node:test');
const list = process.env.KF_QEMU_SKIPS;
const ctestName = process.env.KF_CTEST_NAME;
const reasons = new Map();
if (list && ctestName) {
  for (const line of fs.readFileSync(list, 'utf8').split('\n')) {
    if (line.startsWith('#') || !line.trim()) continue;
    const [test, name, why] = line.split(' | ');
    if (test === ctestName) reasons.set(name, `qemu-user: ${why}`);
  }
}

if (reasons.size) {
  const original = nodeTest.test;
  nodeTest.test = function test(name, options, fn) {
    const reason = reasons.get(name);
    if (reason === undefined) return original.call(this, name, options, fn);
    if (typeof options === 'function') [options, fn] = [{}, options];
    return original.call(this, name, { ...options, skip: reason }, fn);
  };
  syncBuiltinESMExports();
}
