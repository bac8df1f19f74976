'use strict';
// The status agent: one long-running hostgauge answering request lines in order.
const { AgentError, KestrelfoxError, abortError, codes } = require('./errors.js');
const { abandon, bound, checkSignal, checkTimeout, defaultTimeouts } = require('./deadline.js');
const { onLines } = require('./lines.js');
const { startFailed, startProgram } = require('./locate.js');

// The white space hostgauge trims from both ends of a request line.
const blanks = new Set('\t\n\v\f\r \u0085\u00a0\u1680\u2028\u2029\u202f\u205f\u3000');
for (let c = 0x2000; c <= 0x200a; c++) blanks.add(String.fromCharCode(c));

function trimRequest(text) {
  let start = 0;
  let end = text.length;
  while (start < end && blanks.has(text[start])) start++;
  while (end > start && blanks.has(text[end - 1])) end--;
  return text.slice(start, end);
}

// Why a request text cannot be sent, or null when it can.
function refusedRequest(text) {
  if (typeof text !== 'string') return new TypeError('a request text must be a string');
  if (text.includes('\n')) {
    return new RangeError(
      `a request text cannot hold a line feed, it would be two requests: ${JSON.stringify(text)}`,
    );
  }
  // The agent would end without an answer; close() is the way to end it.
  if (trimRequest(text) === 'Exit') {
    return new RangeError(`the request ${JSON.stringify(text)} would end the agent; use close()`);
  }
  return null;
}

function settled(promise) {
  promise.catch(() => {});
  return promise;
}

// After the agent's process has exited, its streams normally close at once; a process it left
// behind can hold them open, and the end is not waited for longer than this.
const streamsGrace = 1000;

function closedError(text, cause) {
  return new KestrelfoxError(codes.closed, text, cause ? { cause } : undefined);
}

function startStatusAgent(options = {}) {
  checkTimeout(options.timeout, defaultTimeouts.ready);
  const child = startProgram('hostgauge', options);
  const waiting = []; // { resolve, reject } per line still to come, the first message first
  const stderr = [];
  let ending = null; // what every later call gets once the agent has ended
  let closing = null;
  let settleClose = null;
  let resolveEnded;
  const ended = new Promise((resolve) => {
    resolveEnded = resolve;
  });

  // An agent made with `unref` keeps Node alive only while something waits on it.
  function updateRef() {
    if (!options.unref) return;
    const busy = !ending && (waiting.length > 0 || closing !== null);
    for (const handle of [child, child.stdin, child.stdout, child.stderr]) {
      if (busy) handle?.ref?.();
      else handle?.unref?.();
    }
  }

  // The agent's end: `error` for whoever waits or asks later (null after a clean close).
  function finish(info, error) {
    if (ending) return false;
    ending = error ?? closedError('the status agent is closed');
    for (const w of waiting.splice(0)) w.reject(ending);
    if (settleClose) settleClose(info.reason === 'closed' ? null : ending);
    resolveEnded(Object.freeze({ step: null, ...info, error }));
    updateRef();
    return true;
  }

  // Ends the agent now, without waiting for its process (see abandon).
  function endNow(reason, error) {
    if (finish({ reason, status: null, signal: 'SIGKILL' }, error)) abandon(child);
  }

  // One line awaited, within the deadline. An aborted wait stays in line: its answer will come
  // and is dropped.
  function awaitLine(deadline, fallback, what) {
    return new Promise((resolve, reject) => {
      const entry = { resolve, reject };
      const stop = bound(deadline, fallback, what, (error) => {
        entry.resolve = () => {};
        entry.reject = () => {};
        reject(error);
        if (error.code === codes.timeout) {
          endNow('timeout', closedError(`the status agent was ended: ${error.message}`, error));
        }
      });
      entry.resolve = (message) => {
        stop();
        resolve(message);
      };
      entry.reject = (error) => {
        stop();
        reject(error);
      };
      waiting.push(entry);
    });
  }

  // A missed deadline ends the agent: its answers come in order, so a late one could not be
  // told from the next request's.
  const ready = settled(awaitLine({ timeout: options.timeout }, defaultTimeouts.ready, 'hostgauge\'s first message'));
  if (options.signal) {
    const onAbort = () => endNow('aborted', closedError('the status agent was ended by its signal', options.signal.reason));
    if (options.signal.aborted) onAbort();
    else options.signal.addEventListener('abort', onAbort, { once: true });
    ended.then(() => options.signal.removeEventListener('abort', onAbort));
  }

  onLines(child.stdout, (line) => {
    const w = waiting.shift();
    updateRef();
    if (!w) return;
    let message;
    try {
      message = JSON.parse(line);
    } catch (e) {
      const error = new KestrelfoxError(codes.badAnswer, `hostgauge wrote a line that is not JSON: ${e.message}`);
      w.reject(error);
      endNow('bad-answer', error);
      return;
    }
    w.resolve(message);
  });
  child.stderr.on('data', (d) => stderr.push(d));
  child.on('error', (e) => endNow('start-failed', startFailed('hostgauge', e)));

  let exit = null;
  let grace = null;
  function exited() {
    if (ending) return;
    clearTimeout(grace);
    const { status, signal } = exit;
    if (status === 0 && closing) {
      finish({ reason: 'closed', status, signal }, null);
      return;
    }
    const error = new AgentError(status, signal, Buffer.concat(stderr).toString('utf8'));
    finish({ reason: 'failed', status, signal, step: error.step }, error);
  }
  child.on('exit', (status, signal) => {
    exit = { status, signal };
    grace = setTimeout(() => {
      exited();
      abandon(child);
    }, streamsGrace);
    grace.unref();
  });
  child.on('close', (status, signal) => {
    exit ??= { status, signal };
    exited();
  });

  function request(text = 'refresh', { timeout, signal } = {}) {
    const refused = refusedRequest(text);
    if (refused) return Promise.reject(refused);
    try {
      checkTimeout(timeout, 0);
      checkSignal(signal);
    } catch (e) {
      return Promise.reject(e);
    }
    if (ending) return Promise.reject(ending);
    if (closing) return Promise.reject(closedError('the status agent is closing'));
    if (signal?.aborted) return Promise.reject(abortError(signal));
    const answer = awaitLine({ timeout, signal }, defaultTimeouts.request, `hostgauge's answer to ${JSON.stringify(text)}`);
    if (!ending) {
      child.stdin.write(`${text}\n`);
      updateRef();
    }
    return answer;
  }

  function close({ timeout, signal } = {}) {
    if (closing) return closing;
    closing = new Promise((resolve, reject) => {
      if (ending) {
        if (ending.code === codes.closed && !ending.cause) resolve();
        else reject(ending);
        return;
      }
      const stop = bound({ timeout, signal }, defaultTimeouts.close, 'hostgauge\'s end', (error) => {
        reject(error);
        endNow(error.code === codes.aborted ? 'aborted' : 'timeout', closedError(`the status agent was ended: ${error.message}`, error));
      });
      settleClose = (error) => {
        stop();
        if (error) reject(error);
        else resolve();
      };
      child.stdin.end('Exit\n');
    });
    updateRef();
    return closing;
  }

  // Status messages every `interval` ms until the signal aborts; the first is asked at once.
  async function* watch({ interval = 2000, text = 'refresh', timeout, signal } = {}) {
    if (typeof interval !== 'number' || !(interval >= 0)) throw new TypeError(`interval must be a number of milliseconds: ${interval}`);
    while (!signal?.aborted) {
      let message;
      try {
        message = await request(text, { timeout, signal });
      } catch (e) {
        if (e.code === codes.aborted && signal?.aborted) return;
        throw e;
      }
      yield message;
      if (!(await pause(interval, signal))) return;
    }
  }

  updateRef();
  return { ready, request, close, watch, ended, child };
}

// Resolves true after `ms`, or false as soon as the signal aborts.
function pause(ms, signal) {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve(false);
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve(true);
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

// A status agent of its own for one watch: started, read every `interval` ms, closed when the
// signal aborts or the loop is left.
async function* watchStatus(options = {}) {
  const { interval, text, timeout, signal, ...start } = options;
  const agent = startStatusAgent(start);
  try {
    yield* agent.watch({ interval, text, timeout, signal });
  } finally {
    await agent.close().catch(() => {});
  }
}

module.exports = { startStatusAgent, watchStatus, trimRequest, refusedRequest };
