/// <reference types="node" />
import type { ChildProcess } from 'node:child_process';

/**
 * A battery state name, as the system reports it: "Discharging" (on battery), "Charging",
 * "Full" (on mains, not charging), "Empty" (critical), "Idle", "Unknown", "Undefined" (none of
 * the others); "" for a state the system reports outside these, "N/A" before any battery was read.
 */
export type BatteryState =
  | 'Undefined'
  | 'Unknown'
  | 'Empty'
  | 'Full'
  | 'Charging'
  | 'Discharging'
  | 'Idle'
  | ''
  | 'N/A';

/**
 * One status message of the agent, its members in the order of the JSON text
 * (status-message.schema.json describes the same). Integers are 32-bit; the other figures are
 * single-precision numbers written in their shortest form. The first message (controle "ready")
 * is sent at start before anything was read: it holds the initial values, not a reading. A
 * battery figure the battery does not report, or cannot be shown, is not written: it keeps the
 * value of the message before (so 0 in a run that never read it). toStatus() gives the same
 * figures under plain names, with null where nothing was read.
 */
export interface StatusMessage {
  /** The request text this message answers, trimmed of white space. "ready" in the first message, which carries the initial values, not a reading. */
  controle: string;
  /** Battery present: 1 at start (an initial value, not a reading); 0 from the first request that finds no battery, and never 1 again in that agent's run. */
  temBateria: 0 | 1;
  /** Always 0: a failure ends the agent instead (see AgentError). */
  flag: 0;
  /** Always the empty text. */
  erro: '';
  /** Battery state name, of the last battery listed; "N/A" until a battery was read. */
  estado: BatteryState;
  /** Battery charge in percent of the full-charge capacity (not of the design capacity). Can exceed 100 when the battery reports more charge than its full-charge capacity. */
  porcentagem: number;
  /**
   * Text, not a number: "H h M min", whole hours and minutes, each cut toward zero. Time to empty
   * while estado is "Discharging", else time to full. May be negative, both parts carrying the
   * sign ("-1 h -30 min" when the battery reports more charge than its full-charge capacity).
   * "N/A" when it cannot be worked out (a rate or voltage of 0 or unknown, e.g. charged on mains)
   * and before any battery was read.
   */
  tempo: string;
  /** Remaining charge, in mAh (remaining energy over the present voltage). */
  capacidadeAtual: number;
  /** Full-charge capacity, in mAh (at the present voltage). */
  capacidadeTotal: number;
  /** Design capacity, in mAh (design energy over the design voltage, on Windows the present voltage). */
  capacidadeProjeto: number;
  /** Present battery voltage, in volts. */
  voltagem: number;
  /** Charge or discharge current, in mA. Never negative: estado tells the direction. 0 when the battery does not report its rate. */
  carga: number;
  /** Battery health: full-charge capacity in percent of the design capacity. Above 100 for a new battery that holds more than its design. */
  vidaUtil: number;
  /** Always 0: nothing fills it. Processor load per program is scanBusyProcesses' business. */
  usoCPU: 0;
  /** Processor model name of the first processor package; "N/A" until the first request. */
  modeloCPU: string;
  /** Physical processor cores, of all packages. 0 until the first request. */
  coresCPU: number;
  /** Logical processors (hardware threads), of all packages. 0 until the first request, at least 1 after it. */
  threadsCPU: number;
  /** Maximum processor clock of the first package, in gigahertz (GHz); 0 where the system gives none (Apple silicon). */
  frequenciaCPU: number;
  /** Physical memory, in gibibytes (GiB, 2^30 bytes). */
  ramTotal: number;
  /** Memory in use, in GiB: the total less the available memory. */
  ramUsada: number;
  /** Memory available to programs without swapping, in GiB (free memory and what the system can reclaim at once, such as the file cache). */
  ramLivre: number;
  /** Memory in use, in percent of the physical memory. */
  ramPorcentagem: number;
}

/** The battery of a status message in plain words; the figures of the last battery listed. */
export interface BatteryStatus {
  /** A battery was found by the agent's requests so far. */
  present: true;
  /** The state in lower case; "unrecognized" for one the system reports outside the known ones. */
  state: 'undefined' | 'unknown' | 'empty' | 'full' | 'charging' | 'discharging' | 'idle' | 'unrecognized';
  /** Charge in percent of the full-charge capacity (can exceed 100). */
  percent: number;
  /** Minutes left on battery, while discharging; null otherwise or when it cannot be worked out. */
  minutesToEmpty: number | null;
  /** Minutes to full charge, when not discharging; null when it cannot be worked out. Negative when the battery reports more charge than its full-charge capacity. */
  minutesToFull: number | null;
  /** Remaining charge in mAh. */
  remainingMah: number;
  /** Full-charge capacity in mAh. */
  fullChargeMah: number;
  /** Design capacity in mAh. */
  designMah: number;
  /** Charge or discharge current in mA, never negative (state tells the direction). */
  currentMa: number;
  /** Present voltage in volts. */
  volts: number;
  /** Full-charge capacity in percent of the design capacity. */
  healthPercent: number;
}

/** A status message in plain English (see toStatus). */
export interface Status {
  /** The request text the message answers ("ready" for the first message). */
  request: string;
  /** false for the first message, whose figures are initial values: then every group below is null. */
  reading: boolean;
  /** The battery, or present false when a request found none (the agent never finds it again in that run). */
  battery: BatteryStatus | { present: false } | null;
  processor: {
    /** Model name; null when the system gave none. */
    model: string | null;
    /** Physical cores; null when the system gave none. */
    cores: number | null;
    /** Logical processors. */
    threads: number;
    /** Maximum clock in whole MHz; null where the system gives none (Apple silicon). */
    mhz: number | null;
  } | null;
  memory: {
    /** Physical memory in GiB. */
    totalGiB: number;
    /** Memory in use in GiB. */
    usedGiB: number;
    /** Memory available in GiB. */
    availableGiB: number;
    /** Memory in use in percent. */
    usedPercent: number;
  } | null;
}

/** The same figures under plain names and units, null where the message holds no reading. */
export declare function toStatus(message: StatusMessage): Status;

/** How long a wait may take, and a signal that gives it up. */
export interface Deadline {
  /** Milliseconds, after which the wait rejects with code ERR_KESTRELFOX_TIMEOUT and the program is ended; Infinity for no limit. Default: defaultTimeouts. */
  timeout?: number;
  /** Aborting it rejects the wait with code ABORT_ERR (name AbortError). */
  signal?: AbortSignal;
}

/** Where and how to run a program; every function takes these. */
export interface ProgramOptions extends Deadline {
  /**
   * The program file itself. Without it the program comes from the installed
   * `@kestrelfox/backend-<platform>-<arch>` package (from `app.asar.unpacked` in a packed Electron app).
   */
  path?: string;
  /**
   * A command that runs the program, such as "wine", or a command and its first arguments; the
   * program's file is passed after them. Default: the KESTRELFOX_BACKEND_LAUNCHER environment
   * variable, else none.
   */
  launcher?: string | string[];
  /**
   * Whose binary package to use ("win32", "linux"). Default: the KESTRELFOX_BACKEND_PLATFORM
   * environment variable, else process.platform.
   */
  platform?: NodeJS.Platform;
  /**
   * Whose binary package to use by processor ("x64", "arm64", "arm"). Default: the
   * KESTRELFOX_BACKEND_ARCH environment variable, else process.arch.
   */
  arch?: NodeJS.Architecture;
  /** The program's environment; default process.env. */
  env?: NodeJS.ProcessEnv;
  /** The program's working folder; default the current one. */
  cwd?: string;
}

export interface AgentOptions extends ProgramOptions {
  /** Bounds the wait for the first message (agent.ready). */
  timeout?: number;
  /** Aborting it ends the agent at once: whatever waits rejects. */
  signal?: AbortSignal;
  /**
   * When true, the agent keeps Node running only while a request, ready or close() is pending: an
   * idle agent forgotten without close() lets the app's process end (the agent then ends too, with
   * status 6, as its input closes).
   */
  unref?: boolean;
}

/** The default timeouts, in milliseconds. */
export declare const defaultTimeouts: Readonly<{
  ready: number;
  request: number;
  close: number;
  scan: number;
  relaunch: number;
}>;

/** The codes of the errors this package makes (the README's table says what to do for each). */
export declare const errorCodes: Readonly<{
  notInstalled: 'ERR_KESTRELFOX_NOT_INSTALLED';
  notShipped: 'ERR_KESTRELFOX_NOT_SHIPPED';
  inAsar: 'ERR_KESTRELFOX_IN_ASAR';
  notExecutable: 'ERR_KESTRELFOX_NOT_EXECUTABLE';
  bundled: 'ERR_KESTRELFOX_BUNDLED';
  startFailed: 'ERR_KESTRELFOX_START_FAILED';
  closed: 'ERR_KESTRELFOX_CLOSED';
  timeout: 'ERR_KESTRELFOX_TIMEOUT';
  agentEnded: 'ERR_KESTRELFOX_AGENT_ENDED';
  programFailed: 'ERR_KESTRELFOX_PROGRAM_FAILED';
  badAnswer: 'ERR_KESTRELFOX_BAD_ANSWER';
  aborted: 'ABORT_ERR';
}>;

export type ErrorCode = (typeof errorCodes)[keyof typeof errorCodes];

/** Every error this package makes (besides TypeError and RangeError for wrong calls). */
export declare class KestrelfoxError extends Error {
  readonly code: ErrorCode;
}

/** The hostgauge step each failure status stands for. */
export type AgentStep =
  | 'battery'
  | 'logical-processors'
  | 'physical-cores'
  | 'processor'
  | 'memory'
  | 'input'
  | 'encoding';

/** Exit status to step: 1 battery ... 7 encoding. */
export declare const agentSteps: Readonly<Record<1 | 2 | 3 | 4 | 5 | 6 | 7, AgentStep>>;

/** A program that ended other than as asked, with what it wrote to standard error. */
export declare class ProgramError extends KestrelfoxError {
  readonly code: 'ERR_KESTRELFOX_PROGRAM_FAILED' | 'ERR_KESTRELFOX_AGENT_ENDED';
  readonly program: 'hostgauge' | 'loadscan' | 'appstarter';
  /** The exit status; null when a signal ended it. */
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
  /** Standard error's text (in Portuguese, as the program wrote it). */
  readonly stderr: string;
}

/** The status agent ended by itself: every pending and later request rejects with this. */
export declare class AgentError extends ProgramError {
  readonly code: 'ERR_KESTRELFOX_AGENT_ENDED';
  readonly program: 'hostgauge';
  /** The failing step for statuses 1 to 7, else null. */
  readonly step: AgentStep | null;
}

/** How and why the agent ended (agent.ended). */
export interface AgentEnd {
  /**
   * "closed": close() and status 0. "failed": it ended by itself (status 1-7, or a signal from
   * elsewhere). "timeout": a wait missed its deadline and the agent was ended. "aborted": the
   * start options' signal, or close()'s, aborted. "start-failed": the process could not start.
   * "bad-answer": it wrote a line that is not JSON.
   */
  reason: 'closed' | 'failed' | 'timeout' | 'aborted' | 'start-failed' | 'bad-answer';
  /** The exit status; null when a signal ended it, or when the client ended it. */
  status: number | null;
  /** The signal that ended it ("SIGKILL" when the client ended it, which does not wait for the process to go). */
  signal: NodeJS.Signals | null;
  /** The failing step for statuses 1 to 7, else null. */
  step: AgentStep | null;
  /** What every later call rejects with; null after a clean close. */
  error: KestrelfoxError | null;
}

export interface WatchOptions extends Deadline {
  /** Milliseconds between the end of one answer and the next request; default 2000. */
  interval?: number;
  /** The request text; default "refresh". */
  text?: string;
  /** Bounds each request. */
  timeout?: number;
  /** Ends the iteration (without an error) when it aborts. */
  signal?: AbortSignal;
}

export interface StatusAgent {
  /** The first message, sent at start before any request: initial values, not a reading. */
  readonly ready: Promise<StatusMessage>;
  /**
   * Sends one request line; resolves with its answer. Answers come in the order of the requests.
   * Rejects at once with a RangeError when the text holds a line feed (it would be two requests)
   * or trims to "Exit" (use close()). A missed timeout ends the agent; an abort only drops this
   * answer when it comes.
   */
  request(text?: string, deadline?: Deadline): Promise<StatusMessage>;
  /** Sends "Exit"; resolves when the agent has answered what was pending and ended with status 0. */
  close(deadline?: Deadline): Promise<void>;
  /** Status messages every interval until the signal aborts (the first at once). */
  watch(options?: WatchOptions): AsyncGenerator<StatusMessage, void, undefined>;
  /** Resolves (never rejects) when the agent has ended, saying why. */
  readonly ended: Promise<AgentEnd>;
  /** The hostgauge process. */
  readonly child: ChildProcess;
}

/** Starts hostgauge. Throws a KestrelfoxError when no program file can be found or run for the platform. */
export declare function startStatusAgent(options?: AgentOptions): StatusAgent;

/** A status agent of its own, read every interval until the signal aborts, then closed. */
export declare function watchStatus(options?: AgentOptions & WatchOptions): AsyncGenerator<StatusMessage, void, undefined>;

/**
 * Runs loadscan and resolves with the busy programs' names as soon as its line arrives (the
 * program's 2 s closing wait is not awaited); [] when none is busy. Busy: average processor use
 * since the program started of at least 0.5 % of one processor; names only (no process ids), the
 * back end's own names left out. A name comes back as one string of well-formed Unicode whatever
 * its file is called: a comma, a control character or a byte that is not UTF-8 in it reads as
 * U+FFFD. Rejects with a ProgramError when the process listing fails.
 */
export declare function scanBusyProcesses(options?: ProgramOptions): Promise<string[]>;

export interface RelaunchResult {
  /** The paths that were started, in request order. */
  started: string[];
  /** The paths that failed to start, with the relauncher's reason. */
  failures: { path: string; text: string }[];
}

/**
 * Runs appstarter with these paths (no arguments can be passed with a path; empty paths are
 * skipped). Rejects with a RangeError naming the path, before anything starts, when a path holds
 * "???" or "*", ends with "?" before another path, or is not well-formed Unicode.
 */
export declare function relaunch(paths: readonly string[], options?: ProgramOptions): Promise<RelaunchResult>;

/** Sends the close request; resolves when appstarter has ended with status 2. */
export declare function relaunchClose(options?: ProgramOptions): Promise<void>;
