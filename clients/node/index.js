// Kestrelfox back end for Node.js and Electron's main process.
export { startStatusAgent } from './lib/agent.js';
export { scanBusyProcesses } from './lib/scan.js';
export { relaunch, relaunchClose } from './lib/relaunch.js';
export { AgentError, ProgramError, agentSteps } from './lib/errors.js';
