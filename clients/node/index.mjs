// The ESM entry point: the CommonJS package's own objects, under the same names.
import backend from './index.js';

export const {
  startStatusAgent,
  watchStatus,
  scanBusyProcesses,
  relaunch,
  relaunchClose,
  toStatus,
  AgentError,
  KestrelfoxError,
  ProgramError,
  agentSteps,
  errorCodes,
  defaultTimeouts,
} = backend;
