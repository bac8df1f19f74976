// Fixtures mounted over Linux system files for one program alone: the program starts in a private
// mount namespace (unshare -m, which needs root) where the fixture is bound over the file or
// folder it stands for, so the machine and the other tests see nothing of it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { isWindowsBuild } from './proc.mjs';

// Why fixtures cannot be mounted over `target` here (a text for the test's skip), or false.
export function mountSkipReason(target) {
  if (isWindowsBuild) return 'the fixtures are mounted over Linux system files';
  if (process.getuid() !== 0) return 'mounting a fixture needs root (unshare -m)';
  if (!fs.existsSync(target)) return `${target} is not on this machine`;
  const source = fs.statSync(target).isDirectory() ? os.tmpdir() : '/dev/null';
  const probe = spawnSync('unshare', ['-m', 'mount', '--bind', source, target]);
  if (probe.status !== 0) return `unshare -m cannot mount here: ${probe.stderr.toString().trim()}`;
  return false;
}

// The command that starts a program seeing `source` at `target`: the program's path (and its
// arguments) go after it.
export function mountLauncher(source, target) {
  const script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"';
  return ['unshare', '-m', 'sh', '-c', script, 'sh', source, target];
}
