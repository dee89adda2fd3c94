// The desktop's native command runtime without a window (quorvane_desktop_call)
// behind the bridge stub: the page's calls of the named commands go to the real
// dispatcher, raw bodies and raw replies included, and are recorded.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/**
 * Routes the page's `commands` (names) to a quorvane_desktop_call of its own; call before the page loads.
 * `projects` are the folders its home registers (the recorder writes only into a registered project).
 */
export async function routeDesktopCommands(context, commands, projects = []) {
  const bin = process.env.QV_DESKTOP_CALL_BIN;
  if (!bin) throw new Error('QV_DESKTOP_CALL_BIN is not set (run the browser tests through ctest)');
  const home = await mkdtemp(join(tmpdir(), 'qv-desktop-call-'));
  if (projects.length) {
    await mkdir(join(home, '.quorvane'), { recursive: true });
    const at = '2026-01-01T00:00:00+00:00';
    const entry = async (folder) => ({ path: await realpath(folder), label: 'p', active: false, added_at: at, last_opened_at: at, indexed: false });
    const entries = await Promise.all(projects.map(entry));
    await writeFile(join(home, '.quorvane', 'projects.json'), JSON.stringify({ projects: entries }));
  }
  const child = spawn(bin, [], { env: { ...process.env, HOME: home, TMPDIR: home, DISPLAY: '' }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.resume();
  const waiting = new Map();
  let next = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      return;
    }
    const resolve = waiting.get(answer.id);
    if (resolve) {
      waiting.delete(answer.id);
      resolve(answer);
    }
  });
  await context.exposeFunction('__desktopCall', (text) => {
    const id = next++;
    const call = { id, ...JSON.parse(text) };
    return new Promise((resolve) => {
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify(call) + '\n');
    });
  });
  await context.addInitScript(`(() => {
    const names = new Set(${JSON.stringify(commands)});
    const core = window.__QUORVANE_BRIDGE__ && window.__QUORVANE_BRIDGE__.core;
    if (!core) return;
    const inner = core.invoke.bind(core);
    window.__desktopCalls = [];
    const b64 = (u8) => { let s = ''; for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000)); return btoa(s); };
    core.invoke = async (name, args, options) => {
      if (!names.has(name)) return inner(name, args, options);
      const raw = args instanceof Uint8Array;
      window.__desktopCalls.push({ name, args: raw ? { bytes: args.length } : args, at: performance.now() });
      const line = raw ? { cmd: name, body_b64: b64(args), headers: (options && options.headers) || {} } : { cmd: name, args: args || {} };
      const answer = await window.__desktopCall(JSON.stringify(line));
      if ('error' in answer) throw answer.error;
      if ('bytes_b64' in answer) { const t = atob(answer.bytes_b64); const out = new Uint8Array(t.length); for (let i = 0; i < t.length; i++) out[i] = t.charCodeAt(i); return out; }
      return answer.ok;
    };
  })();`);
  return {
    async close() {
      child.stdin.end();
      if (child.exitCode === null) {
        const exited = once(child, 'exit');
        setTimeout(() => child.kill('SIGTERM'), 10_000).unref();
        await exited;
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}
