// The user's channel network on the remote service: the feed of every agent's
// messages, most urgent first, and the count of new ones above priority 70
// that the Workspace menu shows.
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { account, accountStore } from '../../../platform/account';
import { appStore, setMonitorNew, useApp } from '../../../services/app';
import * as remoteService from '../../../platform/api/remoteService';
import { writeStorage } from '../../../platform/storage';
import { logFailure } from '../../../services/failures';

export const URGENT_ABOVE = 70;
const SEEN_KEY = 'quorvane.monitor.seen';
const COUNT_EVERY_MS = 60_000;

export interface FeedItem {
  id: number;
  priority?: number;
  sender_kind?: string;
  sender_name?: string;
  sender_id?: string;
  kind?: string;
  payload?: unknown;
  created_at?: string;
  conversation_id?: string;
  tags?: unknown[];
}

function projectQuery(extra: Record<string, string | number>): string {
  const project = appStore.getState().project;
  const q = new URLSearchParams();
  if (typeof project?.remoteId === 'string') q.set('project_id', project.remoteId);
  for (const [k, v] of Object.entries(extra)) q.set(k, String(v));
  return q.toString();
}

export function lastSeenId(): number {
  try {
    return Number(localStorage.getItem(SEEN_KEY)) || 0;
  } catch {
    return 0;
  }
}

/** The user has looked at everything up to this message: the menu's count starts again from it. */
export function markSeen(id: number): void {
  // with storage off, the count stays until the next look
  if (id > lastSeenId()) writeStorage('local', SEEN_KEY, String(id));
  setMonitorNew(0);
}

/** Most urgent first, newest first within a priority. */
export function byUrgency(items: FeedItem[]): FeedItem[] {
  return [...items].sort((a, b) => (b.priority ?? 0) - (a.priority ?? 0) || b.id - a.id);
}

export async function readFeed(limit = 100): Promise<FeedItem[]> {
  const answer = await remoteService.readChannelFeed<FeedItem>(projectQuery({ limit }));
  const list = Array.isArray(answer) ? answer : Array.isArray(answer?.items) ? answer.items : [];
  return byUrgency(list.filter((i) => i && typeof i.id === 'number'));
}

export async function readInboxSummary(): Promise<Record<string, unknown>> {
  const answer = await remoteService.readInboxSummary(projectQuery({}));
  return answer && typeof answer === 'object' ? answer : {};
}

export async function readNewCount(): Promise<number> {
  const answer = await remoteService.readFeedCount(projectQuery({ min_priority: URGENT_ABOVE + 1, after_id: lastSeenId() }));
  const n = typeof answer === 'number' ? answer : Number(answer?.count);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Whether an account is signed in: null until the server has been asked. */
export function useSignedIn(): boolean | null {
  const token = useStore(accountStore, (s) => s.token);
  const checked = useStore(accountStore, (s) => s.checked);
  useEffect(() => {
    if (!token && !checked) void account.ensureToken().catch(logFailure('user monitor: the account token was not read'));
  }, [token, checked]);
  return token ? true : checked ? false : null;
}

/** Keeps the menu's "new above priority 70" count while signed in. */
export function useMonitorCount(): void {
  const signedIn = useSignedIn() === true;
  const projectId = useApp((s) => s.project?.remoteId);
  useEffect(() => {
    if (!signedIn) {
      setMonitorNew(0);
      return;
    }
    let live = true;
    const count = () => readNewCount().then((n) => live && setMonitorNew(n), logFailure('user monitor: the count of new items was not read'));
    void count();
    const timer = setInterval(count, COUNT_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [signedIn, projectId]);
}

export function payloadText(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  if (payload && typeof payload === 'object') {
    const p = payload as Record<string, unknown>;
    for (const k of ['text', 'message', 'body', 'summary']) if (typeof p[k] === 'string') return p[k] as string;
    return Object.entries(p)
      .map(([k, v]) => `${k}: ${typeof v === 'string' ? v : JSON.stringify(v)}`)
      .join(' · ');
  }
  return payload === undefined || payload === null ? '' : String(payload);
}
