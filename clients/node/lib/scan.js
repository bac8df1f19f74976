// The busy-process scanner: one loadscan run per scan.
import { ProgramError } from './errors.js';
import { onLines } from './lines.js';
import { startProgram } from './locate.js';

// loadscan writes a comma inside a name (and a line break or any other control character, and
// bytes that are not UTF-8) as U+FFFD, so every comma separates two names.
export function busyNames(line) {
  return line === '' ? [] : line.split(',');
}

export function scanBusyProcesses(options = {}) {
  return new Promise((resolve, reject) => {
    const child = startProgram('loadscan', options, 'ignore');
    const stderr = [];
    let answered = false;
    onLines(child.stdout, (line) => {
      if (answered) return;
      answered = true;
      resolve(busyNames(line));
      // The program still waits 2 s before it ends; nothing more is wanted from it, and it must
      // not keep the caller's process alive.
      child.unref();
      child.stdout.destroy();
      child.stderr.destroy();
    });
    child.stderr.on('data', (d) => stderr.push(d));
    child.on('error', (e) => {
      answered = true;
      reject(e);
    });
    child.on('close', (status, signal) => {
      if (answered) return;
      answered = true;
      reject(new ProgramError('loadscan', status, signal, Buffer.concat(stderr).toString('utf8')));
    });
  });
}
