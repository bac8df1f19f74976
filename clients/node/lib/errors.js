'use strict';
// Every error this package makes carries a stable `code` (the README's table says what each means
// and what to do), so callers match on the code, never on the text.

const codes = Object.freeze({
  notInstalled: 'ERR_KESTRELFOX_NOT_INSTALLED',
  notShipped: 'ERR_KESTRELFOX_NOT_SHIPPED',
  inAsar: 'ERR_KESTRELFOX_IN_ASAR',
  notExecutable: 'ERR_KESTRELFOX_NOT_EXECUTABLE',
  bundled: 'ERR_KESTRELFOX_BUNDLED',
  startFailed: 'ERR_KESTRELFOX_START_FAILED',
  closed: 'ERR_KESTRELFOX_CLOSED',
  timeout: 'ERR_KESTRELFOX_TIMEOUT',
  agentEnded: 'ERR_KESTRELFOX_AGENT_ENDED',
  programFailed: 'ERR_KESTRELFOX_PROGRAM_FAILED',
  badAnswer: 'ERR_KESTRELFOX_BAD_ANSWER',
  // Node's own code for an aborted operation, so one check serves its APIs and ours.
  aborted: 'ABORT_ERR',
});

class KestrelfoxError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'KestrelfoxError';
    this.code = code;
  }
}

// hostgauge's exit statuses and the step each one stands for.
const agentSteps = Object.freeze({
  1: 'battery',
  2: 'logical-processors',
  3: 'physical-cores',
  4: 'processor',
  5: 'memory',
  6: 'input',
  7: 'encoding',
});

function ending(status, signal) {
  if (signal) return `was ended by ${signal}`;
  return `ended with status ${status}`;
}

// A program that ended otherwise than asked: its exit status and its text on standard error.
class ProgramError extends KestrelfoxError {
  constructor(program, status, signal, stderr, detail = '') {
    const text = stderr.trimEnd();
    super(codes.programFailed, `${program} ${ending(status, signal)}${detail}${text ? `: ${text}` : ''}`);
    this.name = 'ProgramError';
    this.program = program;
    this.status = status;
    this.signal = signal;
    this.stderr = stderr;
  }
}

class AgentError extends ProgramError {
  constructor(status, signal, stderr) {
    const step = signal ? null : (agentSteps[status] ?? null);
    super('hostgauge', status, signal, stderr, step ? ` (${step})` : '');
    this.name = 'AgentError';
    this.code = codes.agentEnded;
    this.step = step;
  }
}

function abortError(signal) {
  const e = new KestrelfoxError(codes.aborted, 'The operation was aborted', { cause: signal.reason });
  e.name = 'AbortError';
  return e;
}

module.exports = { codes, KestrelfoxError, ProgramError, AgentError, agentSteps, abortError };
