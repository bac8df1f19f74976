// The status agent: one long-running hostgauge answering request lines in order.
import { AgentError } from './errors.js';
import { onLines } from './lines.js';
import { startProgram } from './locate.js';

// The white space hostgauge trims from both ends of a request line.
const blanks = new Set('\t\n\v\f\r \u0085\u00a0\u1680\u2028\u2029\u202f\u205f\u3000');
for (let c = 0x2000; c <= 0x200a; c++) blanks.add(String.fromCharCode(c));

export function trimRequest(text) {
  let start = 0;
  let end = text.length;
  while (start < end && blanks.has(text[start])) start++;
  while (end > start && blanks.has(text[end - 1])) end--;
  return text.slice(start, end);
}

// Why a request text cannot be sent, or null when it can.
export function refusedRequest(text) {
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

export function startStatusAgent(options = {}) {
  const child = startProgram('hostgauge', options);
  const waiting = []; // { resolve, reject } per line still to come, the first message first
  const stderr = [];
  let failure = null; // why every later request fails
  let closing = null;
  let resolveClose;
  let rejectClose;

  const ready = settled(
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
    }),
  );

  // From here on every waiting and later request fails with this error.
  function end(error) {
    if (failure) return false;
    failure = error;
    for (const w of waiting.splice(0)) w.reject(error);
    return true;
  }
  function fail(error) {
    if (end(error)) rejectClose?.(error);
  }

  onLines(child.stdout, (line) => {
    const w = waiting.shift();
    if (!w) return;
    try {
      w.resolve(JSON.parse(line));
    } catch (e) {
      w.reject(new Error(`hostgauge wrote a line that is not JSON: ${e.message}`));
    }
  });
  child.stderr.on('data', (d) => stderr.push(d));
  child.on('error', (e) => fail(e));
  child.on('close', (status, signal) => {
    const text = Buffer.concat(stderr).toString('utf8');
    if (status === 0 && closing) {
      if (end(new Error('the status agent is closed'))) resolveClose();
      return;
    }
    fail(new AgentError(status, signal, text));
  });

  function request(text = 'refresh') {
    const refused = refusedRequest(text);
    if (refused) return Promise.reject(refused);
    if (failure) return Promise.reject(failure);
    if (closing) return Promise.reject(new Error('the status agent is closing'));
    return new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${text}\n`);
    });
  }

  function close() {
    if (!closing) {
      closing = new Promise((resolve, reject) => {
        resolveClose = resolve;
        rejectClose = reject;
      });
      if (failure) rejectClose(failure);
      else child.stdin.end('Exit\n');
    }
    return closing;
  }

  return { ready, request, close, child };
}
