// The window-message protocol between the studio and a plugin's framed page:
// the envelope, permissions, the theme object and the rules for lent tools.
import * as v from 'valibot';
import type { LentTool } from '../../services/plugins/lending';
import { refusalOf } from '../../base/record';

export type { LentTool };

export const PROTOCOL = 1;

export type EnvelopeKind = 'event' | 'rpc-req' | 'rpc-res';

export interface Envelope {
  __quorvane: true;
  v: number;
  kind: EnvelopeKind;
  [key: string]: unknown;
}

export function isEnvelope(data: unknown): data is Envelope {
  return typeof data === 'object' && data !== null && (data as { __quorvane?: unknown }).__quorvane === true;
}

export function hostEvent(type: string, payload: unknown): Envelope {
  return { __quorvane: true, v: PROTOCOL, kind: 'event', type, payload };
}

export function rpcAnswer(id: unknown, outcome: { ok: true; result: unknown } | { ok: false; error: string }): Envelope {
  return { __quorvane: true, v: PROTOCOL, kind: 'rpc-res', id, ...outcome };
}

export const PERMISSIONS: Record<string, string> = {
  'workspace:read': 'See which project is open',
  'workspace:write': 'Write files into the open project',
  'images:generate': 'Generate images with your image providers (spends your credits)',
  'images:gallery': 'See and delete the images you generated',
  'media:projects': 'Keep your media projects on this machine',
  'clipboard:read': 'Read a picture you paste into it',
  'plugin:storage': 'Keep its own data on this machine',
  'plugin:chat': 'Talk with its own agent and assistant chat, and lend it tools',
  'plugin:knowledge': 'Teach its own assistant notes it keeps',
  'speech:say': "Speak out loud in the Studio's voice",
};

/** Each call's permission. */
export const CALL_PERMISSIONS: Record<string, string> = {
  getContext: 'workspace:read',
  saveToWorkspace: 'workspace:write',
  getImageCatalog: 'images:generate',
  confirmAdult: 'images:generate',
  generateImage: 'images:generate',
  listLoras: 'images:generate',
  searchImageModels: 'images:generate',
  addImageModel: 'images:generate',
  removeImageModel: 'images:generate',
  getImageJob: 'images:generate',
  readImage: 'images:generate',
  listImages: 'images:gallery',
  deleteImage: 'images:gallery',
  saveImage: 'images:gallery',
  listMediaProjects: 'media:projects',
  createMediaProject: 'media:projects',
  renameMediaProject: 'media:projects',
  deleteMediaProject: 'media:projects',
  readMediaSession: 'media:projects',
  writeMediaSession: 'media:projects',
  listMediaFiles: 'media:projects',
  readMediaFile: 'media:projects',
  renameMediaFile: 'media:projects',
  deleteMediaFile: 'media:projects',
  putMediaAsset: 'media:projects',
  readMediaAsset: 'media:projects',
  readClipboardImage: 'clipboard:read',
  readData: 'plugin:storage',
  writeData: 'plugin:storage',
  deleteData: 'plugin:storage',
  openAgent: 'plugin:chat',
  sendAgent: 'plugin:chat',
  stopAgent: 'plugin:chat',
  agentWait: 'plugin:chat',
  agentWake: 'plugin:chat',
  openChat: 'plugin:chat',
  addKnowledge: 'plugin:knowledge',
  removeKnowledge: 'plugin:knowledge',
  setChatTools: 'plugin:chat',
  answerChatTool: 'plugin:chat',
  speak: 'speech:say',
};

export const STUDIO_EVENTS: Record<string, string> = {
  'workspace:file-changed': 'workspace:read',
  'workspace:project-changed': 'workspace:read',
};

/** A call or event is available when the manifest lists its permission or its own name. */
export function permits(permissions: string[], name: string, table: Record<string, string>): boolean {
  const needed = Object.hasOwn(table, name) ? table[name] : undefined;
  return needed !== undefined && (permissions.includes(needed) || permissions.includes(name));
}

export function unknownPermissions(permissions: string[]): string[] {
  return permissions.filter((p) => permissionGrant(p) === null);
}

/**
 * What one entry of a manifest's permissions grants, in the words the user is
 * shown: a permission's own description, or for a single call or event named
 * by itself the part of its permission it takes; null for a name the studio
 * does not know (it grants nothing).
 */
export function permissionGrant(name: string): string | null {
  if (Object.hasOwn(PERMISSIONS, name)) return PERMISSIONS[name];
  const whole = Object.hasOwn(CALL_PERMISSIONS, name) ? CALL_PERMISSIONS[name] : Object.hasOwn(STUDIO_EVENTS, name) ? STUDIO_EVENTS[name] : undefined;
  return whole ? `Only ${name}, of “${PERMISSIONS[whole]}”` : null;
}

function channel(hex: string): number[] | null {
  const h = hex.replace('#', '');
  if (/^[0-9a-f]{3}$/i.test(h)) return [...h].map((c) => parseInt(c + c, 16));
  if (/^[0-9a-f]{6}$/i.test(h)) return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  return null;
}

/** Light when the surface colour's luminance is above one half. */
export function themeIsLight(surface: string): boolean {
  const text = String(surface ?? '').trim();
  let rgb: number[] | null = null;
  if (text.startsWith('#')) rgb = channel(text);
  else {
    const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(text);
    if (m) rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
  }
  if (!rgb) return false;
  return (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255 > 0.5;
}

export const LENT_TOOLS_MAX = 31;
const TOOL_NAME = /^[a-z][a-z0-9_]{0,63}$/;

const NAME_RULE = 'name must be lower_snake_case, a letter first, 64 at most';
const DESCRIPTION_RULE = 'description must be 1 to 8000 characters';
const LentName = v.pipe(v.string(NAME_RULE), v.regex(TOOL_NAME, NAME_RULE));
/** A lent tool's other members, checked in this order once its name is known to be free. */
const LENT_MEMBERS: [string, v.GenericSchema][] = [
  ['description', v.pipe(v.string(DESCRIPTION_RULE), v.minLength(1, DESCRIPTION_RULE), v.maxLength(8000, DESCRIPTION_RULE))],
  ['parameters', v.optional(v.custom((p) => typeof p === 'object' && p !== null && (p as { type?: unknown }).type === 'object', 'parameters must be a JSON Schema object of type "object"'))],
  ['sight', v.optional(v.boolean('sight must be true or false'))],
  ['prelude', v.optional(v.custom((p) => typeof p === 'object' && p !== null && !Array.isArray(p), 'prelude must be an object'))],
];

/** What the tools of the user's MCP servers are named by ("mcp__server__tool"). */
const MCP_TOOL_PREFIX = 'mcp__';

/**
 * The first reason a lending is refused, or null. A name the chat already
 * gives one of `studioTools` or of the user's `customTools`, or one an MCP
 * server's tool is named by, would never reach the page: the studio's tool,
 * the custom tool or the MCP host answers it.
 */
export function checkLentTools(tools: unknown, studioTools: readonly string[] = [], customTools: readonly string[] = []): string | null {
  if (!Array.isArray(tools)) return 'setChatTools needs tools: a list';
  if (tools.length > LENT_TOOLS_MAX) return `setChatTools takes at most ${LENT_TOOLS_MAX} tools`;
  const names = new Set<string>();
  for (const [i, raw] of tools.entries()) {
    const n = i + 1;
    const tool = (raw ?? {}) as Record<string, unknown>;
    const badName = refusalOf(LentName, tool.name);
    if (badName) return `tool ${n}: ${badName}`;
    const name = tool.name as string;
    if (names.has(name)) return `tool ${n}: the name ${name} is used twice`;
    if (studioTools.includes(name)) return `tool ${n}: ${name} is a tool of the studio; a lent tool needs a name of its own`;
    if (customTools.includes(name)) return `tool ${n}: ${name} is one of your custom tools; a lent tool needs a name of its own`;
    if (name.startsWith(MCP_TOOL_PREFIX)) return `tool ${n}: a name beginning ${MCP_TOOL_PREFIX} is kept for the tools of MCP servers`;
    names.add(name);
    for (const [key, schema] of LENT_MEMBERS) {
      const refusal = refusalOf(schema, tool[key]);
      if (refusal) return `tool ${n}: ${refusal}`;
    }
  }
  return null;
}

export function lentTools(tools: Record<string, unknown>[]): LentTool[] {
  return tools.map((t) => ({
    name: String(t.name),
    description: String(t.description),
    parameters: (t.parameters as Record<string, unknown>) ?? { type: 'object' },
    sight: t.sight === true,
    ...(t.prelude ? { prelude: t.prelude as Record<string, unknown> } : {}),
  }));
}
