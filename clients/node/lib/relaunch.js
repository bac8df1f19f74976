'use strict';
// The relauncher: one appstarter run per relaunch request.
const { ProgramError, abortError } = require('./errors.js');
const { defaultTimeouts } = require('./deadline.js');
const { finished, startProgram } = require('./locate.js');

const separator = '???';
const hasLoneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

// Why a path cannot be said in a request, or null.
function unsayable(path, isLast) {
  if (typeof path !== 'string') return 'it is not a string';
  if (path.includes(separator)) return 'it holds "???", which separates paths';
  if (path.includes('*')) return 'it holds "*", which ends the request';
  // "a?" then the separator reads as "a" and a path starting with "?".
  if (!isLast && path.endsWith('?')) return 'it ends with "?" and another path follows';
  if (hasLoneSurrogate.test(path)) return 'it is not well-formed Unicode';
  return null;
}

// The request text for these paths; throws, naming the path, when one cannot be said.
function relaunchRequest(paths) {
  if (!Array.isArray(paths)) throw new TypeError('paths must be an array of strings');
  paths.forEach((path, i) => {
    const reason = unsayable(path, i === paths.length - 1);
    if (reason) throw new RangeError(`cannot relaunch ${JSON.stringify(path)}: ${reason}`);
  });
  const text = paths.join(separator);
  // "close" alone is the close request; an empty entry after it keeps it a program name.
  return `${text === 'close' ? text + separator : text}*`;
}

// Reads the relauncher's streams entry by entry: each non-empty path either printed
// "Iniciado: <path>\n" on standard output or "Erro ao iniciar <path>: <text>" on standard error,
// in request order. A failure text has no line feed, so it runs up to the next failure's start.
function relaunchResult(paths, stdout, stderr) {
  const entries = paths.filter((p) => p !== '');
  const startedLine = (p) => `Iniciado: ${p}\n`;
  const failureHead = (p) => `Erro ao iniciar ${p}: `;
  const started = [];
  const failures = [];
  let out = 0;
  let err = 0;
  for (let i = 0; i < entries.length; i++) {
    const path = entries[i];
    if (stdout.startsWith(startedLine(path), out)) {
      started.push(path);
      out += startedLine(path).length;
      continue;
    }
    if (!stderr.startsWith(failureHead(path), err)) {
      throw new Error(`appstarter reported nothing for ${JSON.stringify(path)}`);
    }
    err += failureHead(path).length;
    // The next entry that did not start is the next failure.
    let end = stderr.length;
    for (let j = i + 1, o = out; j < entries.length; j++) {
      if (stdout.startsWith(startedLine(entries[j]), o)) {
        o += startedLine(entries[j]).length;
        continue;
      }
      end = stderr.indexOf(failureHead(entries[j]), err);
      if (end < 0) throw new Error(`appstarter reported nothing for ${JSON.stringify(entries[j])}`);
      break;
    }
    failures.push({ path, text: stderr.slice(err, end) });
    err = end;
  }
  return { started, failures };
}

async function run(request, options) {
  // Nothing starts once the caller has given up.
  if (options.signal?.aborted) throw abortError(options.signal);
  const child = startProgram('appstarter', options);
  const done = finished('appstarter', child, options, defaultTimeouts.relaunch);
  child.stdin.end(request);
  const r = await done;
  return { ...r, stdout: r.stdout.toString('utf8'), stderr: r.stderr.toString('utf8') };
}

async function relaunch(paths, options = {}) {
  const request = relaunchRequest(paths);
  const r = await run(request, options);
  if (r.status !== 0) throw new ProgramError('appstarter', r.status, r.signal, r.stderr);
  return relaunchResult(paths, r.stdout, r.stderr);
}

async function relaunchClose(options = {}) {
  const r = await run('close*', options);
  if (r.status !== 2) throw new ProgramError('appstarter', r.status, r.signal, r.stderr);
}

module.exports = { relaunch, relaunchClose, relaunchRequest, relaunchResult };
