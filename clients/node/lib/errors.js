// The failures the programs report: an exit status and a text on standard error.

// hostgauge's exit statuses and the step each one stands for.
export const agentSteps = Object.freeze({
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

export class ProgramError extends Error {
  constructor(program, status, signal, stderr, detail = '') {
    const text = stderr.trimEnd();
    super(`${program} ${ending(status, signal)}${detail}${text ? `: ${text}` : ''}`);
    this.name = 'ProgramError';
    this.program = program;
    this.status = status;
    this.signal = signal;
    this.stderr = stderr;
  }
}

export class AgentError extends ProgramError {
  constructor(status, signal, stderr) {
    const step = signal ? null : (agentSteps[status] ?? null);
    super('hostgauge', status, signal, stderr, step ? ` (${step})` : '');
    this.name = 'AgentError';
    this.step = step;
  }
}
