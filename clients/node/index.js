'use strict';
// Kestrelfox back end for Node.js and Electron's main process. This CommonJS file is the one
// source; index.mjs hands the same objects to import, so an error made by one is an instance of
// the other's classes.
const { startStatusAgent, watchStatus } = require('./lib/agent.js');
const { scanBusyProcesses } = require('./lib/scan.js');
const { relaunch, relaunchClose } = require('./lib/relaunch.js');
const { AgentError, KestrelfoxError, ProgramError, agentSteps, codes } = require('./lib/errors.js');
const { defaultTimeouts } = require('./lib/deadline.js');
const { toStatus } = require('./lib/status.js');

module.exports = {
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
  errorCodes: codes,
  defaultTimeouts,
};
