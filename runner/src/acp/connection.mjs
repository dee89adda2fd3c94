// Starting an agent program and talking the agent client protocol with it.
// The agent stays in the runner's process group, so whoever stops the runner's
// group stops the agent too.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Readable, Writable } from 'node:stream';
import { agentEnv } from '../env.mjs';
import { whileAlive } from '../lifetime.mjs';

// The JSON-RPC error code agents answer when they need a sign-in first.
const AUTH_REQUIRED = -32000;

export async function loadAcp() {
  try {
    // The unstable schema keeps the prompt answer's token usage.
    return { acp: await import('@agentclientprotocol/sdk/unstable') };
  } catch (error) {
    return { error: `the agent runner is missing its packages (run scripts/setup): ${error?.message ?? error}` };
  }
}

// A folder of the runner's own for an agent that has no work folder.
export function freshFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-agent-'));
}

export function removeFolder(folder) {
  try {
    fs.rmSync(folder, { recursive: true, force: true });
  } catch (error) {
    process.stderr.write(`runner: could not remove ${folder}: ${error.message}\n`);
  }
}

export class AgentFailure extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

export class AgentProcess {
  constructor({ program, cwd, label }) {
    this.label = label;
    this.spawnError = null;
    this.exitCode = undefined;
    this.child = spawn(program, [], { cwd, env: agentEnv(), stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((resolve) => {
      this.child.on('error', (error) => {
        this.spawnError = error;
        resolve();
      });
      this.child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal;
        resolve();
      });
    });
    this.child.stdin.on('error', () => {});
    const forget = whileAlive(() => this.stop());
    this.exited.then(forget);
  }

  stream(acp) {
    return acp.ndJsonStream(Writable.toWeb(this.child.stdin), Readable.toWeb(this.child.stdout));
  }

  stop() {
    if (this.exitCode === undefined && !this.spawnError) this.child.kill('SIGTERM');
  }

  // What went wrong, in the user's words: the agent's own JSON-RPC error, or
  // its end before it answered.
  async failure(error) {
    if (error instanceof AgentFailure) return error;
    if (this.spawnError) return new AgentFailure(`${this.label} could not be started: ${this.spawnError.message}`);
    if (typeof error?.code === 'number') {
      return new AgentFailure(error.message, error.code === AUTH_REQUIRED ? 'auth_required' : undefined);
    }
    // A closed connection: wait a moment for the exit that caused it.
    await Promise.race([this.exited, new Promise((resolve) => setTimeout(resolve, 1000).unref())]);
    if (this.spawnError) return new AgentFailure(`${this.label} could not be started: ${this.spawnError.message}`);
    if (this.exitCode !== undefined) return new AgentFailure(`${this.label} ended before it answered (exit code ${this.exitCode})`);
    return new AgentFailure(error?.message ?? String(error));
  }
}

export function modelOption(configOptions) {
  return (Array.isArray(configOptions) ? configOptions : []).find((o) => o?.category === 'model' && o.type !== 'boolean');
}

// The option's values, groups flattened.
export function modelValues(option) {
  const values = [];
  for (const entry of Array.isArray(option?.options) ? option.options : []) {
    if (Array.isArray(entry?.options)) values.push(...entry.options);
    else if (entry) values.push(entry);
  }
  return values.filter((value) => typeof value.value === 'string');
}

// Sets the session's model when asked for one it does not run already; gives
// the model the session runs.
export async function chooseModel(context, session, wanted, label) {
  const option = modelOption(session.newSessionResponse?.configOptions);
  if (!option) return typeof wanted === 'string' && wanted ? wanted : null;
  if (typeof wanted !== 'string' || wanted === '' || wanted === option.currentValue) return option.currentValue ?? null;
  const offered = modelValues(option).map((value) => value.value);
  if (!offered.includes(wanted)) {
    throw new AgentFailure(`${label} does not offer the model ${wanted} (it offers: ${offered.join(', ')})`);
  }
  await context.request('session/set_config_option', { sessionId: session.sessionId, configId: option.id, value: wanted });
  return wanted;
}

// The turn's session: the earlier one named by `resume` when the agent can
// load sessions, else a new one. The history a loaded session replays is not
// part of this turn and is dropped (no session is listening to it yet). Gives
// the session and, when the earlier one could not be loaded, why.
export async function openSession(context, { cwd, mcpServers, resume, canLoad }) {
  if (canLoad && typeof resume === 'string' && resume !== '') {
    try {
      const loaded = await context.request('session/load', { sessionId: resume, cwd, mcpServers });
      // The protocol package has no public way to follow a loaded session;
      // it follows one from the answer of session/new, which has the same form.
      return { session: context.attachSession({ ...(loaded ?? {}), sessionId: resume }) };
    } catch (error) {
      if (typeof error?.code !== 'number') throw error;
      const session = await context.buildSession({ cwd, mcpServers }).start();
      return { session, lost: error.message ?? String(error) };
    }
  }
  return { session: await context.buildSession({ cwd, mcpServers }).start() };
}
