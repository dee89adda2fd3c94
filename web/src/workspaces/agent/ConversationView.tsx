// One conversation's turns as the user reads them: the prompts, the answers
// as Markdown with their reasoning folded, tool calls with their input and
// result, permission cards, notices and errors (with the sign-in they need).
import { memo, type ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { LogIn, ShieldQuestion } from 'lucide-react';
import { SignInButton } from '../../ui/SignIn';
import { answerPermission, type Conversation, type Item } from './conversations';
import { nextSessionNumber, IMPORTED } from './library';
import { runningMark } from './record';
import { isRunner } from '../../services/models/choice';
import { serviceTurnFailure } from '../../services/models/service';
import { ClaudeSignIn } from './ClaudeSignIn';
import { Markdown } from './Markdown';
import { CommandView, commandOf, ToolView, useKeptOpen } from './ToolView';
import { showUnseen } from '../../base/commandText';
import { CUSTOM_PROVIDER, modelsStore } from '../../services/models/models';
import { useStore } from 'zustand';
import { SpeakAnswer } from '../../ui/SpeakAnswer';

/** What a turn row needs of its conversation (kept apart, so that a row draws again only when its own item changes). */
interface RowContext {
  conversationId: string;
  provider: string | null;
  home: boolean;
}

function ErrorView({ context, item }: { context: RowContext; item: Extract<Item, { kind: 'error' }> }) {
  const runner = isRunner(context.provider ?? '') || context.home;
  return (
    <div className="turn-error" role="alert">
      <div className="turn-error-text">{runner ? item.text : serviceTurnFailure(item.text)}</div>
      {item.code && item.code !== 'auth_required' && <div className="turn-error-code">{item.code.replace(/_/g, ' ')}</div>}
      {item.signIn && (
        <div className="turn-error-hint">
          {runner ? (
            <ClaudeSignIn compact provider={context.home ? 'claude_code' : (context.provider ?? 'claude_code')} />
          ) : (
            <>
              <LogIn size={12} aria-hidden="true" /> Sign in to your account, then send again. <SignInButton />
            </>
          )}
        </div>
      )}
    </div>
  );
}

function parsedInput(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/**
 * A permission question: live (Allow, Deny) while the agent waits for it; answered, or inert once nothing can answer it.
 * What it asks to run is shown whole, above the answers, with its unseen characters made visible.
 */
function PermissionView({ conversationId, item }: { conversationId: string; item: Extract<Item, { kind: 'permission' }> }) {
  const command = commandOf(item.name, parsedInput(item.input), item.permissionClass === 'shell');
  const inert = item.answer === null && item.closed !== undefined;
  return (
    <div className={`turn-permission${inert ? ' turn-permission-closed' : ''}`} role="group" aria-label={`Permission for ${item.name}`}>
      <div className="turn-permission-head">
        <ShieldQuestion size={13} aria-hidden="true" />
        <span>
          {item.name} wants <b>{item.permissionClass}</b> permission
        </span>
      </div>
      {command ? <CommandView command={command} /> : item.input && item.input !== '{}' && <pre>{showUnseen(item.input)}</pre>}
      {item.answer !== null ? (
        <div className="turn-permission-answer">{item.answer ? 'Allowed' : 'Denied'}</div>
      ) : inert ? (
        <div className="turn-permission-answer">{item.closed === 'withdrawn' ? 'Withdrawn before an answer' : 'Stopped before an answer'}</div>
      ) : (
        <div className="turn-permission-actions">
          <button className="text-button primary" onClick={() => void answerPermission(conversationId, item.id, true)}>
            Allow
          </button>
          <button className="text-button" onClick={() => void answerPermission(conversationId, item.id, false)}>
            Deny
          </button>
        </div>
      )}
    </div>
  );
}

function Reasoning({ text, openKey }: { text: string; openKey: string }) {
  const [open, setOpen] = useKeptOpen(openKey, false);
  return (
    <details className="turn-reasoning" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Reasoning</summary>
      <div>{text}</div>
    </details>
  );
}

/** Whether an item has a row of its own (a run's marks and an answer with nothing in it yet have none). */
function drawn(item: Item): boolean {
  if (item.kind === 'run') return false;
  if (item.kind === 'assistant') return Boolean(item.text || item.reasoning || item.streaming);
  return true;
}

const ItemView = memo(function ItemView({ conversationId, provider, home, item }: RowContext & { item: Item }) {
  switch (item.kind) {
    case 'user':
      return <div className="turn-user">{item.text}</div>;
    case 'assistant':
      if (!item.text && !item.reasoning && !item.streaming) return null;
      return (
        <div className="turn-assistant" aria-busy={item.streaming}>
          {item.reasoning && <Reasoning text={item.reasoning} openKey={`${conversationId}:${item.id}`} />}
          {item.text && <Markdown className="turn-text" text={item.text} />}
          {item.text && !item.streaming && <SpeakAnswer text={item.text} owner={conversationId} />}
        </div>
      );
    case 'tool':
      return <ToolView item={item} openKey={`${conversationId}:${item.id}`} />;
    case 'permission':
      return <PermissionView conversationId={conversationId} item={item} />;
    case 'notice':
      return (
        <div className={`turn-notice notice-${item.level}`} role="status">
          {item.title && <b>{item.title}</b>} {item.text}
        </div>
      );
    case 'error':
      return <ErrorView context={{ conversationId, provider, home }} item={item} />;
    case 'run':
      return null;
  }
});

function lastIsStreamingText(c: Conversation): boolean {
  const last = c.items[c.items.length - 1];
  return last?.kind === 'assistant' && last.streaming && last.text !== '';
}

/** The conversation's session number (before its first save, the number it will get), model and origin. */
function ConversationHead({ conversation: c }: { conversation: Conversation }) {
  const [next, setNext] = useState<number | null>(null);
  const numbered = typeof c.sessionNumber === 'number';
  useEffect(() => {
    if (numbered || c.home || c.plugin) return;
    let live = true;
    void nextSessionNumber(c.place).then((n) => live && setNext(n));
    return () => {
      live = false;
    };
  }, [numbered, c.home, c.plugin, c.place]);
  const number = c.sessionNumber ?? next;
  // a custom model's id is the studio's own: the user knows it by its name
  const custom = useStore(modelsStore, (s) => (c.provider === CUSTOM_PROVIDER ? s.list.find((m) => m.provider === CUSTOM_PROVIDER && m.id === c.model)?.label : undefined));
  const model = custom ?? c.model;
  const parts = [...(number ? [`Session ${number}`] : []), ...(model ? [model] : [])];
  if (!parts.length && c.source !== IMPORTED) return null;
  return (
    <div className="turn-head">
      {parts.join(' · ')}
      {c.source === IMPORTED && <span className="history-badge">Imported from Claude Code</span>}
    </div>
  );
}

/** The height a row is taken to have before it was drawn once. */
const GUESSED_ROW_PX = 90;
/** How far beyond the visible part rows are drawn, above and below. */
const BEYOND_PX = 900;
/** Closer than this to the end, the list follows what comes in. */
const PINNED_PX = 24;

/** Scrolls the list to its end and notes where that put it. */
function toEnd(el: HTMLElement, own: { current: number }): void {
  el.scrollTop = el.scrollHeight;
  own.current = el.scrollTop;
}

interface Row {
  key: string;
  item: Item;
}

/** The rows to draw, [start, end), for the part of the list from `top` that is `height` tall. */
function windowOf(offsets: number[], top: number, height: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0) return [0, 0];
  const from = top - BEYOND_PX;
  const to = top + height + BEYOND_PX;
  // the first row whose bottom lies below `from`
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > from) hi = mid;
    else lo = mid + 1;
  }
  const start = lo;
  let end = start + 1;
  while (end < n && offsets[end]! < to) end++;
  return [start, end];
}

/**
 * The conversation's turns. Only the rows near the visible part are drawn
 * (the rest stand as space of their measured or guessed height), so a long
 * conversation costs what a screenful does; at its end the list follows what
 * comes in, and the rows stay out of the composer's way while the user types.
 */
export const ConversationView = memo(function ConversationView({ conversation }: { conversation: Conversation }) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  // where the list last put itself: a scroll event there is the list's own, not the user's
  const ownTop = useRef(-1);
  const focused = useRef<string | null>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  // Another window's turn that still runs shows as running: without the mark its saves carry in
  // case it never ends, and its tool calls saved while running not read as stopped.
  const shownItems = useMemo(() => {
    const mark = conversation.elsewhere ? runningMark(conversation) : null;
    if (!mark) return conversation.items;
    const prompt = conversation.items.findLastIndex((i) => i.kind === 'user');
    return conversation.items.filter((i) => i !== mark).map((i, n) => (n > prompt && i.kind === 'tool' && i.state === 'aborted' ? { ...i, state: 'running' as const } : i));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the mark is read from the items
  }, [conversation.items, conversation.elsewhere]);
  const rows = useMemo<Row[]>(() => shownItems.filter(drawn).map((item) => ({ key: `${item.kind}-${item.id}`, item })), [shownItems]);
  const offsets = useMemo(() => {
    const out = [0];
    for (const row of rows) out.push(out[out.length - 1]! + (heights.current.get(row.key) ?? GUESSED_ROW_PX));
    return out;
    // `measured` counts the measurements taken, so the offsets follow them
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, measured]);
  // Until the list was laid out once, its end is in view.
  const [range, setRange] = useState<[number, number]>([Math.max(0, rows.length - 8), rows.length]);

  const place = useCallback(() => {
    const el = scroller.current;
    const rowsEl = body.current;
    if (!el) return;
    const rowsTop = rowsEl ? rowsEl.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : 0;
    const next = windowOf(offsets, el.scrollTop - rowsTop, el.clientHeight);
    setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
  }, [offsets]);

  const sizes = useMemo(
    () =>
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            const el = scroller.current;
            const top = el?.getBoundingClientRect().top ?? 0;
            let changed = false;
            // what rows above the visible part grew by (a row drawn for the first time, from its guessed height)
            let shift = 0;
            for (const entry of entries) {
              const row = entry.target as HTMLElement;
              const key = row.dataset.row;
              if (!key) continue;
              const h = entry.borderBoxSize?.[0]?.blockSize ?? row.offsetHeight;
              const was = heights.current.get(key);
              if (h > 0 && was !== h) {
                if (row.getBoundingClientRect().top < top) shift += h - (was ?? GUESSED_ROW_PX);
                heights.current.set(key, h);
                changed = true;
              }
            }
            // The list keeps its own place (the browser's anchoring is off): at the end it stays at
            // the end, elsewhere what is in view stays where it is. Both land before the frame is drawn.
            if (el && pinned.current) toEnd(el, ownTop);
            else if (el && shift !== 0) el.scrollTop += shift;
            if (changed) setMeasured((m) => m + 1);
          }),
    [],
  );
  useEffect(() => () => sizes?.disconnect(), [sizes]);
  const observe = useCallback(
    (el: HTMLDivElement | null) => {
      if (!el || !sizes) return;
      sizes.observe(el);
      return () => sizes.unobserve(el);
    },
    [sizes],
  );

  // At the end, the list follows what comes in (and what was measured); then the window follows the scroll.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && pinned.current) toEnd(el, ownTop);
    place();
  }, [conversation.items, conversation.busy, conversation.elsewhere, offsets, place]);
  const placing = useRef(place);
  useEffect(() => {
    placing.current = place;
  }, [place]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const resized = new ResizeObserver(() => {
      if (pinned.current) toEnd(el, ownTop);
      placing.current();
    });
    resized.observe(el);
    return () => resized.disconnect();
  }, []);

  const provider = conversation.provider ?? null;
  const home = conversation.home === true;
  const [start, end] = range[1] <= rows.length ? range : windowOf(offsets, Number.MAX_SAFE_INTEGER, 0);
  const total = offsets[rows.length] ?? 0;
  // The row that holds the focus stays drawn while it is out of view, so the keyboard does not lose its place.
  const drawnRows: number[] = [];
  for (let i = start; i < end; i++) drawnRows.push(i);
  const held = focused.current === null ? -1 : rows.findIndex((r) => r.key === focused.current);
  if (held >= 0 && (held < start || held >= end)) {
    if (held < start) drawnRows.unshift(held);
    else drawnRows.push(held);
  }
  const parts: ReactNode[] = [];
  let next = 0;
  for (const i of drawnRows) {
    if (i > next) parts.push(<div key={`space-${next}`} className="turn-rows-space" style={{ height: offsets[i]! - offsets[next]! }} aria-hidden="true" />);
    const row = rows[i]!;
    parts.push(
      <div key={row.key} className="turn-row" data-row={row.key} ref={observe}>
        <ItemView conversationId={conversation.id} provider={provider} home={home} item={row.item} />
      </div>,
    );
    next = i + 1;
  }
  if (next < rows.length) parts.push(<div key={`space-${next}`} className="turn-rows-space" style={{ height: total - offsets[next]! }} aria-hidden="true" />);
  return (
    <div
      className="turn-list turn-list-windowed"
      ref={scroller}
      aria-label="Conversation"
      role="log"
      tabIndex={0}
      onFocus={(e) => {
        focused.current = (e.target as HTMLElement).closest<HTMLElement>('[data-row]')?.dataset.row ?? null;
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focused.current = null;
      }}
      onKeyDown={(e) => {
        // Home and End go to either end at once (a smooth scroll there would aim at the end of the
        // guessed heights, which the rows measured on the way move)
        if ((e.key !== 'Home' && e.key !== 'End') || e.altKey || e.shiftKey || e.metaKey) return;
        const el = e.currentTarget;
        e.preventDefault();
        pinned.current = e.key === 'End';
        if (pinned.current) toEnd(el, ownTop);
        else el.scrollTop = 0;
        place();
      }}
      onScroll={(e) => {
        const el = e.currentTarget;
        // the user's scroll (or the browser's, as the list shrinks) decides whether the list follows the end
        if (el.scrollTop !== ownTop.current) pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < PINNED_PX;
        place();
      }}
    >
      <ConversationHead conversation={conversation} />
      {conversation.items.length === 0 && !conversation.busy ? (
        <div className="empty-note">Ask the agent about this project. Pick a model below, then send.</div>
      ) : (
        <div className="turn-rows" ref={body}>
          {parts}
        </div>
      )}
      {conversation.busy && !lastIsStreamingText(conversation) && (
        <div className="turn-thinking" aria-busy="true">
          Thinking…
        </div>
      )}
      {conversation.elsewhere && !conversation.busy && (
        <div className="turn-thinking" aria-busy="true">
          Working in another window…
        </div>
      )}
    </div>
  );
});
