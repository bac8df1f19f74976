#!/usr/bin/env node
// The agent's protocol throughput: N request lines written at once to the real program, answers per
// second until the last answer is in, and the agent's peak resident memory (VmHWM) read just
// before "Exit". Prints figures; never fails on a time.
//
//   node bench/hostgauge_pipeline.mjs [path/to/hostgauge] [lines] [line-bytes]
//
// A path ending in .exe runs under Wine ($KF_EMULATOR or wine); Wine's loader becomes the program's
// process, so its memory figures are the Windows program's plus Wine's own.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? path.join(here, '../build/release/bin/hostgauge'));
const lines = Number(process.argv[3] ?? 100000);
const lineBytes = Number(process.argv[4] ?? 8);

function statusKb(pid, key) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : NaN;
}

const [cmd, args] = program.endsWith('.exe')
  ? [process.env.KF_EMULATOR || 'wine', [program]]
  : [program, []];
const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
let seen = 0;
let wanted = 1;
let reached = () => {};
child.stdout.on('data', (d) => {
  for (let i = d.indexOf(0x0a); i >= 0; i = d.indexOf(0x0a, i + 1)) seen++;
  if (seen >= wanted) reached();
});
const waitFor = (n) =>
  new Promise((resolve) => {
    wanted = n;
    reached = resolve;
    if (seen >= n) resolve();
  });

await waitFor(1);
const rssStartKb = statusKb(child.pid, 'VmRSS');
const input = Buffer.alloc(lines * lineBytes, 'r');
for (let end = lineBytes - 1; end < input.length; end += lineBytes) input[end] = 0x0a;

const t0 = process.hrtime.bigint();
child.stdin.write(input);
await waitFor(1 + lines);
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const peakKb = statusKb(child.pid, 'VmHWM');
child.stdin.end('Exit\n');
const status = await new Promise((r) => child.on('close', r));

console.log(`hostgauge ${program}`);
console.log(`  ${lines} lines of ${lineBytes} bytes written at once: answered in ${seconds.toFixed(3)} s`);
console.log(`  ${Math.round(lines / seconds)} answers/s, ${((seconds / lines) * 1e6).toFixed(1)} us/answer`);
console.log(`  memory: ${rssStartKb} kB resident at start, peak ${peakKb} kB (VmHWM); exit status ${status}`);
