'use strict';
// Deadlines and aborts: every wait of this package ends by its timeout or its caller's signal.
const { KestrelfoxError, abortError, codes } = require('./errors.js');

// The default time each kind of wait is given, in milliseconds. A request's covers the agent's
// slowest honest answer: the Windows management service's first connection after logon (up to
// 60 s) and the battery ports' own limits (3 s, and 3 s more for a cancel, per port).
const defaultTimeouts = Object.freeze({
  ready: 60000,
  request: 90000,
  close: 90000,
  scan: 30000,
  relaunch: 30000,
});

function checkTimeout(timeout, fallback) {
  if (timeout === undefined) return fallback;
  if (typeof timeout !== 'number' || Number.isNaN(timeout) || timeout < 0) {
    throw new TypeError(`timeout must be a number of milliseconds, 0 or more (Infinity for none): ${timeout}`);
  }
  return timeout;
}

function checkSignal(signal) {
  if (signal !== undefined && (signal === null || typeof signal.aborted !== 'boolean')) {
    throw new TypeError('signal must be an AbortSignal');
  }
}

// Calls onMiss once, with a coded error, when `timeout` ms pass or `signal` aborts, whichever
// comes first; returns the function that stops watching. `what` names the wait in the error.
function bound({ timeout, signal }, fallback, what, onMiss) {
  const ms = checkTimeout(timeout, fallback);
  checkSignal(signal);
  let timer = null;
  let done = false;
  const miss = (error) => {
    if (done) return;
    stop();
    onMiss(error);
  };
  const onAbort = () => miss(abortError(signal));
  function stop() {
    done = true;
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
  }
  if (signal?.aborted) {
    // Called from inside a promise's executor, so reporting it at once is safe.
    miss(abortError(signal));
    return stop;
  }
  if (ms !== Infinity) {
    timer = setTimeout(() => miss(new KestrelfoxError(codes.timeout, `${what} did not end within ${ms} ms`)), ms);
  }
  signal?.addEventListener('abort', onAbort, { once: true });
  return stop;
}

// Ends a child without waiting for it: a process that cannot exit (on Windows one whose driver
// request is still pending cannot be ended until it completes) must keep nothing of ours alive.
function abandon(child) {
  child.kill('SIGKILL');
  child.unref();
  for (const stream of [child.stdin, child.stdout, child.stderr]) stream?.destroy();
}

module.exports = { bound, abandon, checkSignal, checkTimeout, defaultTimeouts };
