#!/usr/bin/env node
// Collection pass cost through the real agent on Linux: microseconds per pipelined request, and the
// agent's resident memory after 100,000 requests. Prints figures; never fails on a time.
//
//   node bench/hostgauge_collection.mjs [build/release/bin/hostgauge] [requests]
//
// As root it also runs with a fixture battery mounted over /sys/class/power_supply, so the battery
// step reads a real listing instead of finding the folder empty or absent.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? path.join(here, '../build/release/bin/hostgauge'));
const requests = Number(process.argv[3] ?? 100000);

function rssKb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return m ? Number(m[1]) : NaN;
}

// Under unshare the child execs into the agent, so the child's pid is the agent's.
async function measure(label, cmd, args) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let lines = 0;
  let wanted = 1;
  let reached;
  child.stdout.on('data', (d) => {
    for (const b of d) if (b === 0x0a) lines++;
    if (lines >= wanted) reached();
  });
  const waitFor = (n) => new Promise((resolve) => {
    wanted = n;
    reached = resolve;
    if (lines >= n) resolve();
  });
  // The first message comes from the agent itself, so any exec under unshare is done by then.
  await waitFor(1);
  const rssStart = rssKb(child.pid);

  const warm = 1000;
  child.stdin.write('warm\n'.repeat(warm));
  await waitFor(1 + warm);
  const rssWarm = rssKb(child.pid);

  const t0 = process.hrtime.bigint();
  const chunk = 'refresh\n'.repeat(1000);
  for (let sent = 0; sent < requests; sent += 1000) {
    if (!child.stdin.write(chunk)) await new Promise((r) => child.stdin.once('drain', r));
  }
  await waitFor(1 + warm + requests);
  const elapsedUs = Number(process.hrtime.bigint() - t0) / 1000;
  const rssEnd = rssKb(child.pid);
  child.stdin.end('Exit\n');
  await new Promise((r) => child.on('close', r));
  console.log(
    `${label}: ${(elapsedUs / requests).toFixed(1)} us/request over ${requests} pipelined requests; ` +
      `RSS ${rssStart} kB at start, ${rssWarm} kB after ${warm}, ${rssEnd} kB after ${warm + requests}`,
  );
}

await measure('machine (no battery)', program, []);

if (process.getuid?.() === 0) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hostgauge-bench-'));
  fs.cpSync(path.join(here, '../tests/fixtures/hostgauge/energy/sys/class/power_supply'), folder, {
    recursive: true,
  });
  const script = 'mkdir -p /sys/class/power_supply && mount --bind "$1" /sys/class/power_supply && exec "$2"';
  if (spawnSync('unshare', ['-m', 'true']).status === 0) {
    await measure('fixture battery', 'unshare', ['-m', 'sh', '-c', script, 'sh', folder, program]);
  }
  fs.rmSync(folder, { recursive: true, force: true });
}
