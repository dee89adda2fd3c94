// Statistics: how Claude Code was used, from the usage statistics of its
// transcripts: totals against the window before, the busiest tools, models,
// languages and projects, the days and hours of work, recent sessions and
// records. Refresh reads the transcripts that changed.
import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import type { Channel } from '../../services/app';
import { ago } from './when';
import './agent.css';
import './surfaces.css';
import './stats.css';
import * as claude from '../../platform/api/claude';

interface Totals {
  sessions: number;
  projects: number;
  first_day: string | null;
  last_day: string | null;
  active_days: number;
  active_hours: number;
  user_prompts: number;
  tool_calls: number;
  lines_added: number;
  lines_removed: number;
  in_tokens: number;
  out_tokens: number;
  api_errors: number;
}
interface Named {
  name: string;
  count: number;
}
interface Overview {
  totals: Totals;
  tools: Named[];
  models: Named[];
  projects: { project: string; cwd: string; sessions: number; assistant_msgs: number; lines_added: number; lines_removed: number; active_hours: number }[];
  languages: Named[];
  calendar: { day: string; active_seconds: number; sessions: number; msgs: number; out_tokens: number }[];
  hour_histogram: { dow: number; hour: number; count: number }[];
  recent_sessions: { session_id: string; title: string; project: string; last_ts: number; assistant_msgs: number; lines_added: number; lines_removed: number; active_hours: number }[];
  streak: { current: number; longest: number };
  records: Record<string, string | number>;
  previous: Totals | null;
}
const PERIODS = [
  { id: 'all', label: 'All time', days: 0 },
  { id: '90', label: 'Last 90 days', days: 90 },
  { id: '30', label: 'Last 30 days', days: 30 },
  { id: '7', label: 'Last 7 days', days: 7 },
] as const;
const DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

const dayText = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const shift = (d: Date, days: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);
const n = (v: number) => v.toLocaleString();
const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The window of a period and the one of equal length before it. */
function periodQuery(days: number, today = new Date()): string {
  if (!days) return '';
  const from = shift(today, -(days - 1));
  const prevTo = shift(from, -1);
  const prevFrom = shift(prevTo, -(days - 1));
  return `?from=${dayText(from)}&to=${dayText(today)}&prev_from=${dayText(prevFrom)}&prev_to=${dayText(prevTo)}`;
}

function Change({ now, before }: { now: number; before: number | undefined }) {
  if (before === undefined || before === now) return null;
  const up = now > before;
  return (
    <span className={`stats-change ${up ? 'up' : 'down'}`}>
      {up ? '▲' : '▼'} {n(Math.abs(now - before))}
    </span>
  );
}

function TotalsGrid({ t, p }: { t: Totals; p: Totals | null }) {
  const cells: [string, number, number | undefined][] = [
    ['Sessions', t.sessions, p?.sessions],
    ['Projects', t.projects, p?.projects],
    ['Active days', t.active_days, p?.active_days],
    ['Active hours', Math.round(t.active_hours * 10) / 10, p ? Math.round(p.active_hours * 10) / 10 : undefined],
    ['Prompts', t.user_prompts, p?.user_prompts],
    ['Tool calls', t.tool_calls, p?.tool_calls],
    ['Lines added', t.lines_added, p?.lines_added],
    ['Lines removed', t.lines_removed, p?.lines_removed],
    ['Tokens in', t.in_tokens, p?.in_tokens],
    ['Tokens out', t.out_tokens, p?.out_tokens],
  ];
  return (
    <dl className="stats-totals">
      {cells.map(([label, value, before]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>
            {n(value)} <Change now={value} before={before} />
          </dd>
        </div>
      ))}
    </dl>
  );
}

function Bars({ title, rows }: { title: string; rows: Named[] }) {
  const top = Math.max(1, ...rows.map((r) => r.count));
  return (
    <section className="stats-card" aria-label={title}>
      <h3>{title}</h3>
      {rows.length === 0 ? (
        <div className="empty-note">Nothing yet.</div>
      ) : (
        <ul className="stats-bars">
          {rows.slice(0, 10).map((r) => (
            <li key={r.name}>
              <span className="stats-bar-name" title={r.name}>
                {r.name}
              </span>
              <span className="stats-bar" style={{ width: `${(r.count / top) * 100}%` }} />
              <span className="stats-bar-count">{n(r.count)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Calendar({ days }: { days: Overview['calendar'] }) {
  const shown = days.slice(-60);
  const top = Math.max(1, ...shown.map((d) => d.msgs));
  return (
    <section className="stats-card stats-wide" aria-label="Messages by day">
      <h3>Messages by day</h3>
      {shown.length === 0 ? (
        <div className="empty-note">No active days in this window.</div>
      ) : (
        <div className="stats-columns" role="img" aria-label={`${shown.length} active days`}>
          {shown.map((d) => (
            <span key={d.day} title={`${d.day}: ${n(d.msgs)} messages, ${n(d.sessions)} sessions`} style={{ height: `${Math.max(4, (d.msgs / top) * 100)}%` }} />
          ))}
        </div>
      )}
    </section>
  );
}

function Hours({ cells }: { cells: Overview['hour_histogram'] }) {
  const top = Math.max(1, ...cells.map((c) => c.count));
  const at = new Map(cells.map((c) => [`${c.dow}:${c.hour}`, c.count]));
  return (
    <section className="stats-card stats-wide" aria-label="Hours of the week">
      <h3>Hours of the week</h3>
      <div className="stats-hours">
        {DAYS.map((day, dow) => (
          <div key={day} className="stats-hours-row">
            <span>{day}</span>
            {Array.from({ length: 24 }, (_, hour) => {
              const count = at.get(`${dow}:${hour}`) ?? 0;
              return <i key={hour} title={`${day} ${hour}:00 — ${count}`} style={{ opacity: count ? 0.2 + 0.8 * (count / top) : 0.06 }} />;
            })}
          </div>
        ))}
      </div>
    </section>
  );
}

function Tables({ o }: { o: Overview }) {
  const r = o.records;
  const records: [string, string][] = [
    ['Current streak', `${o.streak.current} days`],
    ['Longest streak', `${o.streak.longest} days`],
    ...(r.longest_session_title ? [['Longest session', `${r.longest_session_title} (${Math.round(Number(r.longest_session_secs) / 60)} min, ${r.longest_session_day})`] as [string, string]] : []),
    ...(r.most_msgs_day_date ? [['Most messages in a day', `${n(Number(r.most_msgs_day))} on ${r.most_msgs_day_date}`] as [string, string]] : []),
    ...(r.most_lines_day_date ? [['Most lines in a day', `${n(Number(r.most_lines_day))} on ${r.most_lines_day_date}`] as [string, string]] : []),
    ...(r.most_tokens_day_date ? [['Most tokens in a day', `${n(Number(r.most_tokens_day))} on ${r.most_tokens_day_date}`] as [string, string]] : []),
  ];
  return (
    <>
      <section className="stats-card stats-wide" aria-label="Projects">
        <h3>Projects</h3>
        <table className="stats-table">
          <thead>
            <tr>
              <th>Project</th>
              <th>Sessions</th>
              <th>Messages</th>
              <th>Lines +/−</th>
              <th>Hours</th>
            </tr>
          </thead>
          <tbody>
            {o.projects.map((p) => (
              <tr key={p.project}>
                <td title={p.cwd}>{p.project}</td>
                <td>{n(p.sessions)}</td>
                <td>{n(p.assistant_msgs)}</td>
                <td>
                  +{n(p.lines_added)} / −{n(p.lines_removed)}
                </td>
                <td>{p.active_hours.toFixed(1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <section className="stats-card stats-wide" aria-label="Recent sessions">
        <h3>Recent sessions</h3>
        <table className="stats-table">
          <thead>
            <tr>
              <th>Session</th>
              <th>Project</th>
              <th>When</th>
              <th>Messages</th>
              <th>Lines +/−</th>
            </tr>
          </thead>
          <tbody>
            {o.recent_sessions.map((s) => (
              <tr key={s.session_id}>
                <td>{s.title || s.session_id}</td>
                <td>{s.project}</td>
                <td>{ago(s.last_ts * 1000)}</td>
                <td>{n(s.assistant_msgs)}</td>
                <td>
                  +{n(s.lines_added)} / −{n(s.lines_removed)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <section className="stats-card" aria-label="Records">
        <h3>Records</h3>
        <dl className="stats-records">
          {records.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
      </section>
    </>
  );
}

export function StatisticsSurface(_props: { channel: Channel }) {
  const [period, setPeriod] = useState<(typeof PERIODS)[number]['id']>('all');
  const [overview, setOverview] = useState<Overview | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const days = PERIODS.find((p) => p.id === period)?.days ?? 0;
  const read = useCallback(() => {
    setFailure(null);
    return claude.statisticsOverview<Overview>(periodQuery(days)).then(setOverview, (error) => setFailure(reason(error)));
  }, [days]);
  useEffect(() => {
    setOverview(null);
    void read();
  }, [read]);
  const refresh = async () => {
    setRefreshing(true);
    setReport(null);
    try {
      const r = await claude.refreshStatistics();
      setReport(
        `Read ${n(r.files_scanned)} transcripts: ${n(r.files_ingested)} new or changed, ${n(r.files_removed)} gone; ${n(r.sessions_total)} sessions in all (${(r.elapsed_ms / 1000).toFixed(1)} s).`,
      );
      await read();
    } catch (error) {
      setReport(`The refresh failed: ${reason(error)}`);
    } finally {
      setRefreshing(false);
    }
  };
  const t = overview?.totals;
  return (
    <div className="stats-surface">
      <header className="stats-header">
        <h2>Statistics</h2>
        <div className="stats-periods" role="radiogroup" aria-label="Period">
          {PERIODS.map((p) => (
            <button key={p.id} role="radio" aria-checked={period === p.id} className={`text-button${period === p.id ? ' active' : ''}`} onClick={() => setPeriod(p.id)}>
              {p.label}
            </button>
          ))}
        </div>
        <button className="text-button" onClick={() => void refresh()} disabled={refreshing}>
          <RefreshCw size={12} className={refreshing ? 'spinning' : ''} aria-hidden="true" /> {refreshing ? 'Reading transcripts…' : 'Refresh'}
        </button>
      </header>
      {report && (
        <p className="stats-note" role="status">
          {report}
        </p>
      )}
      {failure ? (
        <div className="trail-failure" role="alert">
          The statistics could not be read: {failure}
        </div>
      ) : !overview || !t ? (
        <div className="empty-note" aria-busy="true">
          Reading the statistics…
        </div>
      ) : t.sessions === 0 ? (
        <div className="empty-note">No Claude Code sessions in this window. Refresh reads Claude Code’s transcripts on this machine.</div>
      ) : (
        <>
          <p className="stats-note">
            {t.first_day && t.last_day ? `${t.first_day} to ${t.last_day}` : ''}
            {overview.previous ? ' · changes against the window before' : ''}
          </p>
          <TotalsGrid t={t} p={overview.previous} />
          <div className="stats-grid">
            <Calendar days={overview.calendar} />
            <Hours cells={overview.hour_histogram} />
            <Bars title="Tools" rows={overview.tools} />
            <Bars title="Models" rows={overview.models} />
            <Bars title="Languages (lines added)" rows={overview.languages} />
            <Tables o={overview} />
          </div>
        </>
      )}
    </div>
  );
}
