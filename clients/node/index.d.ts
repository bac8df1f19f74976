/// <reference types="node" />
import type { ChildProcess } from 'node:child_process';

/** A battery state name; "" for a state the system reports outside the known ones, "N/A" before any battery was read. */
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
 * single-precision numbers written in their shortest form.
 */
export interface StatusMessage {
  /** The request text this message answers, trimmed of white space; "ready" in the first message. */
  controle: string;
  /** 1 until a request finds no battery, then 0 for the rest of the run. */
  temBateria: 0 | 1;
  /** Always 0: a failure ends the agent instead (see AgentError). */
  flag: 0;
  /** Always "". */
  erro: '';
  estado: BatteryState;
  /** Charge in percent of the full-charge capacity. */
  porcentagem: number;
  /** "H h M min" (time to empty while discharging, else to full; may be negative), or "N/A". */
  tempo: string;
  capacidadeAtual: number;
  capacidadeTotal: number;
  capacidadeProjeto: number;
  /** Volts. */
  voltagem: number;
  carga: number;
  /** Full-charge capacity in percent of the design capacity. */
  vidaUtil: number;
  /** Always 0. */
  usoCPU: 0;
  /** Processor model name; "N/A" until the first request. */
  modeloCPU: string;
  /** Physical cores. */
  coresCPU: number;
  /** Logical processors. */
  threadsCPU: number;
  /** Gigahertz. */
  frequenciaCPU: number;
  /** Gibibytes. */
  ramTotal: number;
  ramUsada: number;
  ramLivre: number;
  /** Memory in use, in percent. */
  ramPorcentagem: number;
}

/** Where and how to run a program; every function takes these. */
export interface ProgramOptions {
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
export declare class ProgramError extends Error {
  readonly program: 'hostgauge' | 'loadscan' | 'appstarter';
  /** The exit status; null when a signal ended it. */
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
  /** Standard error's text (in Portuguese, as the program wrote it). */
  readonly stderr: string;
}

/** The status agent ended: every pending and later request rejects with this. */
export declare class AgentError extends ProgramError {
  readonly program: 'hostgauge';
  /** The failing step for statuses 1 to 7, else null. */
  readonly step: AgentStep | null;
}

export interface StatusAgent {
  /** The first message, sent at start before any request (controle "ready", initial figures). */
  readonly ready: Promise<StatusMessage>;
  /**
   * Sends one request line; resolves with its answer. Answers come in the order of the requests.
   * Rejects at once with a RangeError when the text holds a line feed (it would be two requests)
   * or trims to "Exit" (use close()).
   */
  request(text?: string): Promise<StatusMessage>;
  /** Sends "Exit"; resolves when the agent has ended with status 0. */
  close(): Promise<void>;
  /** The hostgauge process. */
  readonly child: ChildProcess;
}

/** Starts hostgauge. Throws when no program file can be found for the platform. */
export declare function startStatusAgent(options?: ProgramOptions): StatusAgent;

/**
 * Runs loadscan and resolves with the busy programs' names as soon as its line arrives (the
 * program's 2 s closing wait is not awaited); [] when none is busy. A name comes back as one
 * string of well-formed Unicode whatever its file is called: a comma, a control character or a
 * byte that is not UTF-8 in it reads as U+FFFD. Rejects with a ProgramError when the process
 * listing fails.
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
