'use strict';
// The busy-process scanner: one loadscan run per scan.
const { ProgramError } = require('./errors.js');
const { abandon, bound, defaultTimeouts } = require('./deadline.js');
const { onLines } = require('./lines.js');
const { startFailed, startProgram } = require('./locate.js');

// loadscan writes a comma inside a name (and a line break or any other control character, and
// bytes that are not UTF-8) as U+FFFD, so every comma separates two names.
function busyNames(line) {
  return line === '' ? [] : line.split(',');
}

function scanBusyProcesses(options = {}) {
  return new Promise((resolve, reject) => {
    let answered = false;
    let child = null;
    let stop = () => {};
    const answer = (settle, value) => {
      if (answered) return false;
      answered = true;
      stop();
      settle(value);
      return true;
    };
    stop = bound(options, defaultTimeouts.scan, 'loadscan', (e) => {
      if (child) abandon(child);
      answer(reject, e);
    });
    if (answered) return;
    try {
      child = startProgram('loadscan', options, 'ignore');
    } catch (e) {
      answer(reject, e);
      return;
    }
    const stderr = [];
    onLines(child.stdout, (line) => {
      if (!answer(resolve, busyNames(line))) return;
      // The program still waits 2 s before it ends; nothing more is wanted from it, and it must
      // not keep the caller's process alive.
      child.unref();
      child.stdout.destroy();
      child.stderr.destroy();
    });
    child.stderr.on('data', (d) => stderr.push(d));
    child.on('error', (e) => answer(reject, startFailed('loadscan', e)));
    child.on('close', (status, signal) => {
      answer(reject, new ProgramError('loadscan', status, signal, Buffer.concat(stderr).toString('utf8')));
    });
  });
}

module.exports = { scanBusyProcesses, busyNames };
