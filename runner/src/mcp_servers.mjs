// The MCP servers the user set up in Settings → MCP Servers, for the agents
// the runner drives: the server names the list's file in QUORVANE_MCP_SERVERS
// (a JSON object, one member per server). The ones switched on are read
// afresh for every session and put in the forms the Claude agent SDK and the
// agent client protocol take.
import { readUserFile } from './user_files.mjs';

const NAME = /^[a-z0-9_-]{1,64}$/;

const texts = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
const textMap = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === 'string')) : {});

/**
 * The servers switched on, each { name, type, command, args, env, url,
 * headers }; an entry that cannot be used is left out with a line on
 * standard error, and a list that cannot be read gives none.
 */
export function userMcpServers(file = process.env.QUORVANE_MCP_SERVERS, warn = (line) => process.stderr.write(`${line}\n`)) {
  const text = readUserFile(file, 'the MCP server list', warn);
  if (!text?.trim()) return [];
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    // (the parser's sentence quotes the text, which holds keys: it stays out of the log)
    warn('runner: the MCP server list is not JSON; the turn goes without its servers');
    return [];
  }
  if (!list || typeof list !== 'object' || Array.isArray(list)) return [];
  const servers = [];
  for (const name of Object.keys(list).sort()) {
    const entry = list[name];
    if (!NAME.test(name) || !entry || typeof entry !== 'object' || Array.isArray(entry) || entry.enabled === false) continue;
    const type = entry.type;
    if (type === 'stdio' && typeof entry.command === 'string' && entry.command) {
      servers.push({ name, type, command: entry.command, args: texts(entry.args), env: textMap(entry.env) });
    } else if ((type === 'http' || type === 'sse') && typeof entry.url === 'string' && entry.url) {
      servers.push({ name, type, url: entry.url, headers: textMap(entry.headers) });
    } else {
      warn(`runner: the MCP server "${name}" is left out: it names no usable transport`);
    }
  }
  return servers;
}

/** The servers as the Claude agent SDK's `mcpServers` option. */
export function claudeMcpServers(servers) {
  const out = {};
  for (const s of servers) {
    out[s.name] = s.type === 'stdio' ? { type: 'stdio', command: s.command, args: s.args, env: s.env } : { type: s.type, url: s.url, headers: s.headers };
  }
  return out;
}

const pairs = (map) => Object.entries(map).map(([name, value]) => ({ name, value }));

/** The servers as session/new's `mcpServers`; those over HTTP or SSE only when the agent says it takes them. */
export function acpMcpServers(servers, capabilities = {}) {
  const out = [];
  for (const s of servers) {
    if (s.type === 'stdio') out.push({ name: s.name, command: s.command, args: s.args, env: pairs(s.env) });
    else if (capabilities?.[s.type] === true) out.push({ type: s.type, name: s.name, url: s.url, headers: pairs(s.headers) });
  }
  return out;
}
