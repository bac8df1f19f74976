// Compiled with --strict by schema.test.mjs: the declarations type what a front end writes, and
// refuse what it must not.
import {
  AgentError,
  ProgramError,
  agentSteps,
  relaunch,
  relaunchClose,
  scanBusyProcesses,
  startStatusAgent,
  toStatus,
  errorCodes,
  type AgentEnd,
  type AgentStep,
  type StatusMessage,
} from '../../clients/node/index.js';

const agent = startStatusAgent({ launcher: ['wine'], platform: 'win32', env: process.env });
const first: StatusMessage = await agent.ready;
const answer = await agent.request('refresh', { timeout: 5000, signal: AbortSignal.timeout(6000) });
const view = toStatus(answer);
if (view.battery?.present) console.log(view.battery.remainingMah, view.battery.minutesToEmpty ?? 'N/A');
const mhz: number | null | undefined = view.processor?.mhz;
const end: AgentEnd = await agent.ended;
if (end.error?.code === errorCodes.timeout) console.log(end.reason, mhz);
for await (const m of agent.watch({ interval: 1000, signal: AbortSignal.timeout(5000) })) console.log(m.ramTotal);
// @ts-expect-error unref is a start option, not a request's
await agent.request('x', { unref: true });
const figures: number[] = [answer.ramPorcentagem, answer.coresCPU, first.frequenciaCPU];
if (answer.estado === 'Discharging' && answer.temBateria === 1) console.log(answer.tempo, figures);
// @ts-expect-error not a state name
const state: StatusMessage['estado'] = 'Charged';
// @ts-expect-error flag is always 0
const flag: StatusMessage['flag'] = 1;
try {
  await agent.close();
} catch (e) {
  if (e instanceof AgentError) {
    const step: AgentStep | null = e.step;
    const status: number | null = e.status;
    console.log(step, status, e.stderr, e.signal, agentSteps[3]);
  } else if (e instanceof ProgramError) {
    console.log(e.program);
  }
}
agent.child.kill();
const names: string[] = await scanBusyProcesses({ path: 'loadscan' });
const { started, failures } = await relaunch(['notepad', 'C:\\Tools\\a.exe']);
console.log(names, started, failures.map((f) => f.path + f.text), state, flag);
await relaunchClose({ cwd: '/' });
// @ts-expect-error paths are strings
await relaunch([1]);
// @ts-expect-error a request text is a string
await agent.request(5);
