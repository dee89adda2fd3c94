// What must be stopped when the runner leaves: the agent sessions and agent
// programs it started, so that none of them outlives it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

const stoppers = new Set();

// Registers `stop` until the returned function is called.
export function whileAlive(stop) {
  stoppers.add(stop);
  return () => stoppers.delete(stop);
}

export function stopEverything() {
  for (const stop of [...stoppers]) {
    stoppers.delete(stop);
    try {
      stop();
    } catch (error) {
      process.stderr.write(`runner: stopping failed: ${error?.message ?? error}\n`);
    }
  }
}

// An agent runs under a keeper: a small shell that leads a process group of
// its own, with the agent and everything the agent starts inside it (the
// Codex wrapper's native program, Claude Code's tool shells). Told to stop
// (TERM or HUP), the keeper ends the whole group at once; when the agent ends
// by itself, what the agent left behind goes too. Its parent-death signal
// stops it when the runner goes, however the runner goes (SIGKILL included),
// which a signal handler of the runner could never promise.
//
// Standard input is handed over on descriptor 3: a shell gives a command it
// runs in the background /dev/null as its input.
const KEEPER = ['exec 3<&0', "trap 'kill -KILL 0' TERM HUP INT", '"$@" <&3 3<&- &', 'exec 3<&-', 'wait $!', 'code=$?', "trap '' TERM", 'kill -TERM 0 2>/dev/null', 'exit $code'].join('\n');

const SETPRIV_CANDIDATES = ['/usr/bin/setpriv', '/bin/setpriv'];
let setprivPath;

function setpriv() {
  if (setprivPath === undefined) setprivPath = SETPRIV_CANDIDATES.find((path) => fs.existsSync(path)) ?? null;
  return setprivPath;
}

// The keeper's command line around `program args`.
export function keeperCommand(program, args) {
  const shell = ['/bin/sh', '-c', KEEPER, 'quorvane-agent', program, ...args];
  const guard = setpriv();
  return guard ? { command: guard, args: ['--pdeathsig', 'TERM', '--', ...shell] } : { command: shell[0], args: shell.slice(1) };
}

// Sends `signal` to the whole group of a child started by spawnInGroup.
export function endGroup(child, signal = 'SIGTERM') {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return false;
  try {
    process.kill(-child.pid, signal);
    return true;
  } catch {
    return false;
  }
}

// The program as the keeper will find it; none when it cannot be run.
function runnable(program, env) {
  const candidates = program.includes('/')
    ? [program]
    : (env?.PATH ?? process.env.PATH ?? '')
        .split(':')
        .filter(Boolean)
        .map((folder) => `${folder}/${program}`);
  return candidates.find((path) => {
    try {
      fs.accessSync(path, fs.constants.X_OK);
      return fs.statSync(path).isFile();
    } catch {
      return false;
    }
  });
}

// Starts `program args` under a keeper in a process group of its own (Node's
// `spawn` options otherwise). The child's kill() ends the whole group, and so
// does the runner's exit. A program that cannot be run is spawned as it is,
// so the failure is Node's own start error (ENOENT, EACCES).
export function spawnInGroup(program, args, options = {}) {
  const found = runnable(program, options.env);
  const { command, args: words } = found ? keeperCommand(program, args) : { command: program, args };
  const child = spawn(command, words, { ...options, detached: true });
  child.kill = (signal = 'SIGTERM') => endGroup(child, signal);
  const forget = whileAlive(() => endGroup(child));
  child.once('exit', forget);
  child.once('error', forget);
  return child;
}
