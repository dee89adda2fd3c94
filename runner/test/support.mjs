// Runs the real runner.mjs with the fake agents of tests/fixtures and reads
// what it prints.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const RUNNER = path.join(here, '..', 'src', 'runner.mjs');
export const FIXTURES = process.env.QV_FIXTURES_DIR ?? path.join(here, '..', '..', 'tests', 'fixtures');
export const FAKE_CLAUDE = path.join(FIXTURES, 'claude', 'claude');
export const FAKE_ACP_DIR = path.join(FIXTURES, 'acp');

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-runner-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The environment of a runner: only what a test gives, plus PATH and HOME.
export function runnerEnv(dir, extra = {}) {
  return {
    PATH: process.env.PATH,
    HOME: dir,
    FAKE_CLAUDE_LOG: path.join(dir, 'claude-log.jsonl'),
    QUORVANE_CLAUDE_CLI: FAKE_CLAUDE,
    QUORVANE_PERMISSION_CHANNEL: 'chan-1',
    ...extra,
  };
}

export function claudeLog(dir, name = 'claude-log.jsonl') {
  const file = path.join(dir, name);
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// A started runner: `frames` fills as it prints; `waitFor` resolves with the
// first frame that matches; `ended` with its exit code and whole output.
export function startRunner(env, { cwd } = {}) {
  const child = spawn(process.execPath, [RUNNER], { env, cwd: cwd ?? path.dirname(RUNNER) });
  const runner = { child, output: '', stderr: '', frames: [], comments: [], watchers: [] };
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    runner.output += chunk;
    pending += chunk;
    for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
      const line = pending.slice(0, at);
      pending = pending.slice(at + 1);
      if (line.startsWith('data: ')) runner.frames.push(JSON.parse(line.slice(6)));
      else if (line.startsWith(': ')) runner.comments.push({ comment: line.slice(2), after: runner.frames.length });
      for (const watcher of [...runner.watchers]) watcher();
    }
  });
  child.stderr.on('data', (chunk) => {
    runner.stderr += chunk;
  });
  child.stdin.on('error', () => {});
  runner.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  runner.send = (value) => child.stdin.write(`${JSON.stringify(value)}\n`);
  runner.waitFor = (match) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = runner.frames.find(match);
        if (found) {
          runner.watchers = runner.watchers.filter((w) => w !== check);
          resolve(found);
          return true;
        }
        return false;
      };
      if (check()) return;
      runner.watchers.push(check);
      runner.ended.then(() => {
        if (!check()) reject(new Error(`the runner ended without the frame; it printed:\n${runner.output}\n${runner.stderr}`));
      });
    });
  return runner;
}

// A one-shot request: the object without a line feed, input closed.
export async function oneShot(env, request) {
  const runner = startRunner(env);
  runner.child.stdin.end(JSON.stringify(request));
  const { code } = await runner.ended;
  return { code, output: runner.output, answer: JSON.parse(runner.output) };
}

export function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
}

export async function eventually(condition, what) {
  const giveUp = Date.now() + 20_000;
  while (!condition()) {
    if (Date.now() > giveUp) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

export const deltas = (frames, type = 'message') =>
  frames
    .filter((f) => f.event === 'delta' && f.stream_type === type)
    .map((f) => f.content)
    .join('');

// A runner serving one turn in a fresh folder (the turn's cwd); killed when the test ends.
export function turnRunner(t, prompt, extraEnv = {}, request = {}) {
  const dir = tempDir(t);
  const runner = startRunner(runnerEnv(dir, extraEnv));
  t.after(() => runner.child.kill('SIGKILL'));
  runner.send({ prompt, cwd: dir, ...request });
  return { dir, runner };
}

// The request line that opens a home door.
export const doorRequest = (dir, prompt) => ({
  conversation_id: 'c-1',
  cwd: dir,
  effort: null,
  home: true,
  images: [],
  model: null,
  prompt,
  provider: 'claude_code',
  resume: null,
  thinking: null,
});

export const lastFrame = (runner) => runner.frames[runner.frames.length - 1];
