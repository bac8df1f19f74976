// A status pass with the npm systeminformation package, timed in its own warm process.
//
// Usage: node si_status.mjs PREFIX PASSES RUNS
// PREFIX is the folder the package was installed into (npm install --prefix PREFIX). Prints
// "ready" after the first pass, then, after a warm-up, one line per run: the mean seconds of one
// pass over PASSES passes. It then waits for its standard input to end.
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const [prefix, passesText, runsText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(prefix), 'index.js'));
const si = require('systeminformation');
const passes = Number(passesText);
const runs = Number(runsText);

async function statusPass() {
  await si.battery();
  await si.cpu();
  await si.mem();
}

await statusPass();
process.stdout.write('ready\n');
for (let i = 0; i < Math.max(3, passes / 10); i++) await statusPass();
for (let r = 0; r < runs; r++) {
  const start = performance.now();
  for (let i = 0; i < passes; i++) await statusPass();
  process.stdout.write(`${(performance.now() - start) / 1000 / passes}\n`);
}
process.stdout.write('done\n');
process.stdin.resume();
