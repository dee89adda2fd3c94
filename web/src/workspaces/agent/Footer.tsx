// The line under a conversation: the turn's progress, its tokens and cost,
// how much of the model's context the conversation fills, the rate limit,
// and for Claude Code the plan's usage on request.
import { useEffect, useState } from 'react';
import { Gauge } from 'lucide-react';
import { isRunner } from '../../services/models/choice';
import type { Conversation } from './items';
import * as claude from '../../platform/api/claude';
import { logOnce } from '../../services/failures';

interface ContextUsage {
  used: number;
  max: number | null;
  percent: number | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const compact = (n: number) => (n >= 1_000_000 ? `${(n / 1_000_000).toFixed(1)}M` : n >= 10_000 ? `${Math.round(n / 1000)}k` : String(n));

/** What Claude Code says of the session's context, read loosely: its form is the agent's. */
function readContext(answer: unknown): ContextUsage | null {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (a.ok === false) return null;
  const used = num(a.totalTokens) ?? num(a.total_tokens) ?? num(a.tokens);
  if (used === null) return null;
  const max = num(a.maxTokens) ?? num(a.rawMaxTokens) ?? num(a.max_tokens);
  return { used, max, percent: num(a.percentage) ?? (max ? (used / max) * 100 : null) };
}

/** The session's context after each finished turn of a command-line agent. */
function useContext(c: Conversation): ContextUsage | null {
  const [context, setContext] = useState<ContextUsage | null>(null);
  const provider = c.provider ?? '';
  const resume = c.cliConversationId ?? null;
  // the agent told the context in use with the turn's usage: nothing to ask
  const told = typeof c.usage?.contextTokens === 'number';
  useEffect(() => {
    if (c.busy || !resume || !isRunner(provider) || told) return;
    let live = true;
    claude
      .contextUsage({ provider, resume, model: c.model, detail: 'summary' })
      .then((a) => live && setContext(readContext(a)))
      // without it the footer shows no context gauge
      .catch((e: unknown) => {
        logOnce('footer: the context usage was not read', e);
        if (live) setContext(null);
      });
    return () => {
      live = false;
    };
  }, [c.busy, resume, provider, c.model, told]);
  return told ? null : context;
}

/** The plan's usage lines: every number or text the agent answers, by its name. */
function usageLines(answer: unknown, prefix = ''): string[] {
  if (!answer || typeof answer !== 'object') return [];
  const lines: string[] = [];
  for (const [key, value] of Object.entries(answer as Record<string, unknown>)) {
    if (key === 'ok') continue;
    const name = `${prefix}${key.replace(/_/g, ' ')}`;
    if (value && typeof value === 'object' && !Array.isArray(value)) lines.push(...usageLines(value, `${name} · `));
    else if (typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean') lines.push(`${name}: ${String(value)}`);
  }
  return lines;
}

function PlanUsage({ provider }: { provider: string }) {
  const [open, setOpen] = useState(false);
  const [lines, setLines] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const read = () => {
    setOpen(!open);
    if (open) return;
    setLines(null);
    setFailure(null);
    claude
      .accountUsage(provider)
      .then((a) => {
        if (a?.ok === false) setFailure(typeof a.error === 'string' ? a.error : 'The agent did not say.');
        else setLines(usageLines(a));
      })
      .catch((error) => setFailure(error instanceof Error ? error.message : String(error)));
  };
  return (
    <span className="turn-plan">
      <button className="text-button" aria-expanded={open} onClick={read}>
        <Gauge size={11} aria-hidden="true" /> Plan usage
      </button>
      {open && (
        <div className="turn-plan-pop" role="dialog" aria-label="Plan usage">
          {failure ? (
            <span className="claude-sign-in-error">{failure}</span>
          ) : lines === null ? (
            <span aria-busy="true">Asking Claude Code…</span>
          ) : lines.length ? (
            lines.map((l) => <div key={l}>{l}</div>)
          ) : (
            <span>Nothing to show.</span>
          )}
        </div>
      )}
    </span>
  );
}

export function Footer({ conversation: c }: { conversation: Conversation }) {
  const context = useContext(c);
  const parts: string[] = [];
  if (c.busy) parts.push(c.outputTokens !== null ? `Working · ${c.outputTokens} tokens` : 'Working…');
  if (c.agents && c.agents.active > 0) parts.push(`${c.agents.active} of ${c.agents.total} agents`);
  if (!c.busy && c.usage) {
    const u = c.usage;
    // an agent that told no counts shows none (not "0 in · 0 out")
    if (u.counted !== false) parts.push(`${compact(u.input)} in · ${compact(u.output)} out`);
    // Claude Code's cost is its session's running total; other agents tell the turn's own
    if (u.cost !== null) parts.push(`${u.costScope === 'session' ? 'Session so far' : 'This turn'} $${u.cost.toFixed(4)}`);
  }
  if (context) parts.push(`Context ${compact(context.used)}${context.max ? ` of ${compact(context.max)}` : ''}${context.percent !== null ? ` (${Math.round(context.percent)}%)` : ''}`);
  else if (!c.busy && typeof c.usage?.contextTokens === 'number') {
    const { contextTokens: used, contextWindow: max } = c.usage;
    parts.push(`Context ${compact(used)}${max ? ` of ${compact(max)} (${Math.round((used / max) * 100)}%)` : ''}`);
  } else if (!c.busy && c.usage?.contextWindow && c.usage.counted !== false)
    parts.push(`Context ${compact(c.usage.input + c.usage.cacheRead + c.usage.cacheCreate)} of ${compact(c.usage.contextWindow)}`);
  if (c.rateLimit && c.rateLimit.status && c.rateLimit.status !== 'allowed') {
    const until = c.rateLimit.resetsAt ? ` until ${new Date(c.rateLimit.resetsAt * (c.rateLimit.resetsAt < 1e12 ? 1000 : 1)).toLocaleTimeString()}` : '';
    parts.push(
      `Rate limit: ${c.rateLimit.status.replace(/_/g, ' ')}${c.rateLimit.utilization !== null ? ` (${Math.round(c.rateLimit.utilization * (c.rateLimit.utilization <= 1 ? 100 : 1))}%)` : ''}${until}`,
    );
  }
  if (c.queued.length) parts.push(`${c.queued.length} queued`);
  const runner = isRunner(c.provider ?? '');
  if (!parts.length && !runner) return null;
  return (
    <div className="turn-status">
      <span>{parts.join('  ·  ')}</span>
      {runner && !c.busy && <PlanUsage provider={c.provider ?? 'claude_code'} />}
    </div>
  );
}
