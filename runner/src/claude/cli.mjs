// Claude Code's own commands (auth login, status, logout), run as a child of
// the runner. Login needs a terminal, so it runs under util-linux `script`
// when that is there; the program's path travels in the environment, never
// through a shell's parsing.
import fs from 'node:fs';
import { claudeEnv } from '../env.mjs';
import { spawnInGroup } from '../lifetime.mjs';

const SCRIPT_CANDIDATES = ['/usr/bin/script', '/bin/script'];

function scriptProgram() {
  return SCRIPT_CANDIDATES.find((path) => fs.existsSync(path)) ?? null;
}

// Terminal control sequences, so addresses and messages can be read.
export function plainText(text) {
  /* eslint-disable no-control-regex -- the escape and bell characters are what this strips */
  return text
    .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, '')
    .replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, '')
    .replace(/\x1b[()][A-Za-z0-9]/g, '')
    .replace(/\r/g, '');
  /* eslint-enable no-control-regex */
}

export function firstHttpsUrl(text) {
  // eslint-disable-next-line no-control-regex -- an address ends at an escape or a bell
  const found = /https:\/\/[^\s"'<>`\x1b\x07]+/.exec(text);
  return found ? found[0] : null;
}

// The last line of output that says something, for error messages.
export function lastWords(text) {
  const lines = plainText(text)
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
  return lines.length ? lines[lines.length - 1].slice(0, 300) : '';
}

// Starts `claude <words>`; with `terminal` under `script` when it exists.
export function startClaude(program, words, { terminal = false } = {}) {
  const env = { ...claudeEnv(), QV_CLAUDE_PROGRAM: program };
  const script = terminal ? scriptProgram() : null;
  const child = script
    ? // A wide terminal, so a long address is never wrapped onto two lines.
      spawnInGroup(script, ['-q', '-e', '-f', '-c', `stty cols 4000 2>/dev/null; "$QV_CLAUDE_PROGRAM" ${words.join(' ')}`, '/dev/null'], {
        env,
      })
    : spawnInGroup(program, words, { env });
  child.viaTerminal = Boolean(script);
  return child;
}

// Runs `claude <words>` to its end (or the limit) and gives its exit code and
// output.
export function runClaude(program, words, { terminal = false, limitMs = 45_000 } = {}) {
  return new Promise((resolve) => {
    let output = '';
    let settled = false;
    const child = startClaude(program, words, { terminal });
    const finish = (result) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ ...result, output });
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      finish({ code: null, timedOut: true });
    }, limitMs);
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.stdin.on('error', () => {});
    child.on('error', (error) => finish({ code: null, error: error.message }));
    child.on('close', (code) => finish({ code }));
  });
}
