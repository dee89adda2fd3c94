// Shaping the Studio agent's conversation for a turn, the door's prompt and
// the memory pass's lines. Pure logic: the turn runner and the memory pass
// feed it entries as the page keeps them.

export interface AgentAction {
  tool: string;
  text: string;
  detail?: string;
  input?: unknown;
  /** false when the tool failed; the turn's own record, never shaped */
  ok?: boolean;
  /** what the tool answered the model; the turn's own record, never shaped */
  output?: string;
}

export interface AgentEntry {
  role: 'user' | 'assistant';
  text: string;
  images?: string[];
  error?: boolean;
  action?: AgentAction;
  event?: true;
  from?: string;
  context?: { text?: string; images?: string[] };
}

export interface WireLine {
  role: 'user' | 'assistant';
  text: string;
  images: string[];
}

export const KEEP_ENTRIES = 16;
export const TEXT_LIMIT = 12_000;
export const IMAGES_PER_LINE = 4;
export const IMAGES_IN_ALL = 8;
export const PICTURE_EARLIER = '(I attached a picture here earlier.)';
export const PICTURE_ONLY = '(the user sent a picture)';
const CONTEXT_HEAD = "(With the line, from the page, not the user's words:)";

interface Shaped {
  role: 'user' | 'assistant';
  text: string;
  images: string[];
  context?: { text?: string; images?: string[] };
}

function withoutIntent(input: unknown): unknown {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return input;
  const { intent: _drop, ...rest } = input as Record<string, unknown>;
  return rest;
}

// First pass: entries as the model should read them.
function firstPass(entries: AgentEntry[]): Shaped[] {
  // Only the newest user line keeps what the page attached: older contexts are stale.
  // A studio event or another agent's line is that newest line when it started the turn.
  let lastUser = -1;
  entries.forEach((e, i) => {
    if (e.role === 'user' && !e.error && !e.action) lastUser = i;
  });
  const out: Shaped[] = [];
  entries.forEach((e, i) => {
    if (e.error) return;
    if (e.action) {
      if (e.action.tool === 'propose_theme' && e.action.input !== undefined) {
        out.push({ role: 'assistant', text: `(The concept card I showed: ${JSON.stringify(withoutIntent(e.action.input))})`, images: [] });
      }
      return;
    }
    const context = i === lastUser ? e.context : undefined;
    if (e.event) {
      out.push({ role: 'user', text: `(Studio, not the user: ${e.text})`, images: [], context });
      return;
    }
    if (e.role === 'user' && e.from) {
      out.push({ role: 'user', text: `[from ${e.from}, not the user] ${e.text}`, images: [...(e.images ?? [])], context });
      return;
    }
    out.push({ role: e.role, text: e.text, images: [...(e.images ?? [])], context });
  });
  return out.slice(-KEEP_ENTRIES);
}

/** The wire lines of a turn: at most 16 entries, roles merged, the user first, pictures bounded. */
export function shapeMessages(entries: AgentEntry[]): WireLine[] {
  const lines: WireLine[] = [];
  for (const s of firstPass(entries)) {
    let text = (s.text ?? '').trim();
    let images = s.images;
    const ctxText = s.context?.text?.trim();
    if (s.role === 'user' && s.context && (ctxText || s.context.images?.length)) {
      if (ctxText) text = text ? `${text}\n\n${CONTEXT_HEAD}\n${ctxText}` : `${CONTEXT_HEAD}\n${ctxText}`;
      images = [...(s.context.images ?? []), ...images];
    }
    if (!text && images.length === 0) continue;
    const prev = lines[lines.length - 1];
    if (prev && prev.role === s.role) {
      prev.text = prev.text && text ? `${prev.text}\n\n${text}` : prev.text || text;
      prev.images.push(...images);
    } else {
      lines.push({ role: s.role, text, images: [...images] });
    }
  }
  while (lines.length && lines[0].role !== 'user') lines.shift();
  let budget = IMAGES_IN_ALL;
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i];
    const keep = Math.max(0, Math.min(IMAGES_PER_LINE, budget, line.images.length));
    if (keep < line.images.length) {
      line.images = line.images.slice(line.images.length - keep);
      line.text = line.text ? `${line.text}\n\n${PICTURE_EARLIER}` : PICTURE_EARLIER;
    }
    budget -= keep;
  }
  for (const line of lines) if (line.text.length > TEXT_LIMIT) line.text = line.text.slice(0, TEXT_LIMIT);
  return lines;
}

/** The door's prompt: the conversation so far (when any), then the last line. */
export function doorPrompt(lines: WireLine[]): string {
  if (lines.length === 0) return '';
  const last = lines[lines.length - 1];
  const lastText = last.text || PICTURE_ONLY;
  if (lines.length === 1) return lastText;
  const earlier = lines
    .slice(0, -1)
    .map((l) => `${l.role === 'user' ? 'USER' : 'YOU'}: ${l.text}`)
    .join('\n\n');
  return `<conversation_so_far>\n${earlier}\n</conversation_so_far>\n\n${lastText}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local date and time with the zone's offset, e.g. 2026-12-18T13:07:05+01:00. */
export function localTimeText(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return (
    `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}` +
    `T${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}` +
    `${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  );
}

const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
export const PICTURE_MAX_BYTES = 8 * 1024 * 1024;

/** Why pictures for a page call are refused, or null when they may go. */
export function checkPictures(images: string[]): string | null {
  if (images.length > 4) return 'at most 4 pictures';
  for (const img of images) {
    const m = /^data:([^;,]+);base64,(.*)$/s.exec(img);
    if (!m || !PICTURE_TYPES.includes(m[1].toLowerCase())) return 'pictures must be PNG, JPEG, WebP or GIF data addresses';
    const bytes = Math.floor((m[2].length * 3) / 4);
    if (bytes > PICTURE_MAX_BYTES) return 'a picture is larger than 8 MB';
  }
  return null;
}

/** The picture as the server's door turn takes it. */
export function pictureData(image: string): { mime_type: string; data: string } | null {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(image);
  return m ? { mime_type: m[1], data: m[2] } : null;
}

// ---- memory pass ----

export interface MemoryTurn {
  role: 'user' | 'assistant';
  text: string;
  context?: true;
}

const MEMORY_LOOKUPS = new Set(['recall_memory', 'recent_memories']);
export const MEMORY_CONTEXT = 4;

function memoryText(e: AgentEntry): string | null {
  if (e.action) {
    if (MEMORY_LOOKUPS.has(e.action.tool)) return null;
    const text = e.action.tool === 'propose_theme' && e.action.input !== undefined ? JSON.stringify(e.action.input) : e.action.text;
    return `→ ${e.action.tool}: ${text}${e.action.detail ? ` — ${e.action.detail}` : ''}`;
  }
  if (e.event) return `(Studio, not the user: ${e.text})`;
  const n = e.images?.length ?? 0;
  const pics = n ? `(sent ${n === 1 ? 'a picture' : `${n} pictures`})` : '';
  return [e.text, pics].filter(Boolean).join(' ');
}

/** The lines of a memory pass from the ledger's count on, with four earlier entries as context; `fresh` counts the merged fresh lines. */
export function memoryTurns(entries: AgentEntry[], passed: number): { turns: MemoryTurn[]; fresh: number } {
  const start = Math.max(0, passed - MEMORY_CONTEXT);
  const turns: MemoryTurn[] = [];
  for (let i = start; i < entries.length; i++) {
    const e = entries[i];
    if (e.error) continue;
    const text = memoryText(e);
    if (text === null || !text.trim()) continue;
    const context = i < passed;
    const prev = turns[turns.length - 1];
    if (prev && prev.role === e.role && !!prev.context === context) {
      prev.text = `${prev.text}\n\n${text}`;
    } else {
      turns.push(context ? { role: e.role, text, context: true } : { role: e.role, text });
    }
  }
  for (const t of turns) if (t.text.length > TEXT_LIMIT) t.text = t.text.slice(0, TEXT_LIMIT);
  return { turns, fresh: turns.filter((t) => !t.context).length };
}
