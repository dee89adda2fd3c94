// The Studio agent inside the agent panel: its conversation, the cards its
// page tools draw, and a composer. Every text from the agent or a door is
// rendered as text; cards draw only from checked blocks.
import { useEffect, useRef, useState } from 'react';
import { Palette, Sparkles, Square, Send, Wrench, X } from 'lucide-react';
import { answerCard, answerConcept, newStudioConversation, sendStudio, settleDraft, stopStudio, useStudio, type StudioItem } from './studio';
import { checkView, drawnItems, formatValue, viewLayout, type LabelColours, type ViewFormat } from './tools/view';
import { SignInIfAsked } from '../../../ui/SignIn';
import './studio.css';

type Obj = Record<string, unknown>;
const arr = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter((x): x is Obj => !!x && typeof x === 'object') : []);
const txt = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const isObjKey = (x: unknown): string | null => (x && typeof x === 'object' && typeof (x as Obj).key === 'string' ? ((x as Obj).key as string) : null);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function badgeTone(value: number, badge: Obj): string {
  if (typeof badge.criticalAt === 'number' && value >= badge.criticalAt) return ' crit';
  if (typeof badge.warnAt === 'number' && value >= badge.warnAt) return ' warn';
  return '';
}

function Sparkline({ values }: { values: number[] }) {
  if (values.length < 2) return null;
  const lo = Math.min(...values),
    hi = Math.max(...values);
  const pts = values.map((v, i) => `${(i / (values.length - 1)) * 60},${16 - ((v - lo) / (hi - lo || 1)) * 14 - 1}`).join(' ');
  return (
    <svg className="sv-trend" viewBox="0 0 60 16" aria-hidden="true">
      <polyline points={pts} fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

function Bars({ items, colours, format }: { items: { label: string; value: number; badge?: unknown }[]; colours: LabelColours; format?: ViewFormat }) {
  const max = Math.max(...items.map((i) => i.value), 0) || 1;
  return (
    <div className="sv-bars">
      {items.map((it) => (
        <div className="sv-bar" key={it.label}>
          <span className="sv-bar-label">{it.label}</span>
          <span className="sv-bar-track">
            <span className="sv-bar-fill" style={{ width: `${Math.max(2, (it.value / max) * 100)}%`, background: it.label === 'Other' ? 'var(--theme-text-faint)' : colours.of(it.label) }} />
          </span>
          <span className="sv-bar-value">
            {formatValue(it.value, ((it.badge as Obj | undefined)?.format as ViewFormat) ?? format)}
            {!!it.badge && <span className={`sv-badge${badgeTone(it.value, it.badge as Obj)}`}>{txt((it.badge as Obj).label)}</span>}
          </span>
        </div>
      ))}
    </div>
  );
}

function Block({ b, colours }: { b: Obj; colours: LabelColours }) {
  const format = b.format as ViewFormat | undefined;
  switch (b.type) {
    case 'stats':
      return (
        <div className="sv-stats">
          {arr(b.items).map((it) => {
            const v = it.value;
            const prev = typeof it.previous === 'number' && typeof v === 'number' && it.previous !== 0 ? ((v - it.previous) / Math.abs(it.previous)) * 100 : null;
            const good = prev === null ? null : it.goodWhen === 'down' ? prev <= 0 : prev >= 0;
            return (
              <div className="sv-tile" key={txt(it.label)}>
                <div className="sv-tile-label">{txt(it.label)}</div>
                <div className="sv-tile-value">{typeof v === 'number' ? formatValue(v, (it.format as ViewFormat) ?? format) : txt(it.text)}</div>
                {prev !== null && (
                  <div className={`sv-tile-change ${good ? 'good' : 'bad'}`}>{`${prev >= 0 ? '+' : ''}${prev.toFixed(1)}% ${txt(it.compareLabel ?? b.compareLabel) || 'vs before'}`}</div>
                )}
                {Array.isArray(it.trend) && <Sparkline values={it.trend as number[]} />}
                {!!it.hint && <div className="sv-tile-hint">{txt(it.hint)}</div>}
              </div>
            );
          })}
        </div>
      );
    case 'bars':
      return <Bars items={drawnItems(b)} colours={colours} format={format} />;
    case 'share': {
      const items = drawnItems(b);
      const total = items.reduce((s, i) => s + i.value, 0) || 1;
      return (
        <div className="sv-share">
          <div className="sv-share-strip">
            {items.map((i) => (
              <span key={i.label} title={i.label} style={{ flex: i.value / total, background: i.label === 'Other' ? 'var(--theme-text-faint)' : colours.of(i.label) }} />
            ))}
          </div>
          <div className="sv-legend">
            {items.map((i) => (
              <span key={i.label}>
                <i style={{ background: i.label === 'Other' ? 'var(--theme-text-faint)' : colours.of(i.label) }} />
                {i.label} {Math.round((i.value / total) * 100)}%
              </span>
            ))}
          </div>
        </div>
      );
    }
    case 'table': {
      const cols = arr(b.columns);
      const sort = b.sort as { key?: string; dir?: string } | undefined;
      let rows = arr(b.rows);
      const order = (x: unknown, y: unknown) => (typeof x === 'number' && typeof y === 'number' ? x - y : txt(x).localeCompare(txt(y)));
      if (sort?.key) rows = [...rows].sort((x, y) => order(x[sort.key!], y[sort.key!]) * (sort.dir === 'desc' ? -1 : 1));
      const limit = typeof b.limit === 'number' ? b.limit : 10;
      const top = (key: string) => Math.max(...rows.map((r) => num(r[key])), 0) || 1;
      return (
        <table className="sv-table">
          <thead>
            <tr>
              {cols.map((c) => (
                <th key={txt(c.key)}>{txt(c.label)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.slice(0, limit).map((r, i) => (
              <tr key={i}>
                {cols.map((c) => (
                  <td key={txt(c.key)}>
                    {formatValue(r[txt(c.key)], (c.format as ViewFormat) ?? format)}
                    {c.bar === true && <span className="sv-cell-bar" style={{ width: `${Math.max(0, Math.min(100, (num(r[txt(c.key)]) / top(txt(c.key))) * 100))}%` }} />}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
          {rows.length > limit && <caption>{`${rows.length - limit} more rows not shown`}</caption>}
        </table>
      );
    }
    case 'meter': {
      const ratio = num(b.value) / (num(b.max) || 1);
      const warn = typeof b.warnAt === 'number' ? b.warnAt : 0.8;
      const crit = typeof b.criticalAt === 'number' ? b.criticalAt : 1;
      return (
        <div className="sv-meter">
          <div className="sv-meter-head">
            <span>{txt(b.label)}</span>
            <span>{`${formatValue(num(b.value), format)} / ${formatValue(num(b.max), format)}`}</span>
          </div>
          <div className="sv-bar-track">
            <span className={`sv-bar-fill ${ratio >= crit ? 'crit' : ratio >= warn ? 'warn' : ''}`} style={{ width: `${Math.min(100, ratio * 100)}%` }} />
          </div>
        </div>
      );
    }
    case 'heatmap': {
      const values = (b.values as number[][]) ?? [];
      const max = Math.max(...values.flat(), 0) || 1;
      return (
        <table className="sv-heat">
          <thead>
            <tr>
              <th />
              {((b.xLabels as unknown[]) ?? []).map((x, xi) => (
                <th key={xi} scope="col">
                  {txt(x)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {((b.yLabels as unknown[]) ?? []).map((y, yi) => (
              <tr key={yi}>
                <th>{txt(y)}</th>
                {(values[yi] ?? []).map((v, xi) => (
                  <td key={xi} title={`${txt((b.xLabels as unknown[])[xi])}: ${v}`} style={{ opacity: 0.15 + 0.85 * (v / max) }} />
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    case 'timeseries': {
      const rows = arr(b.rows);
      const series = arr(b.series);
      const mark = b.mark === 'column' || b.mark === 'area' ? b.mark : 'line';
      const stacked = mark === 'column' && b.stacked === true;
      const at = (r: Obj, s: Obj) => num(r[txt(s.key)]);
      const max = Math.max(...rows.map((r) => (stacked ? series.reduce((sum, s) => sum + at(r, s), 0) : Math.max(...series.map((s) => at(r, s))))), 0) || 1;
      const w = 300,
        h = 80;
      const y = (v: number) => h - (v / max) * (h - 4);
      const xAt = (i: number) => (rows.length > 1 ? (i / (rows.length - 1)) * w : w / 2);
      const xKey = isObjKey(b.x);
      let marks: React.ReactNode;
      if (mark === 'column') {
        const slot = w / Math.max(1, rows.length);
        const bar = stacked ? slot * 0.7 : (slot * 0.8) / Math.max(1, series.length);
        marks = rows.map((r, i) => {
          let base = 0;
          return series.map((s, si) => {
            const v = at(r, s);
            const x = i * slot + slot * (stacked ? 0.15 : 0.1) + (stacked ? 0 : si * bar);
            const top = stacked ? base + v : v;
            const rect = (
              <rect key={`${i}-${si}`} className="sv-col" x={x} width={Math.max(1, bar - 1)} y={y(top)} height={Math.max(0, y(stacked ? base : 0) - y(top))} fill={colours.of(txt(s.label))} />
            );
            base = top;
            return rect;
          });
        });
      } else {
        marks = series.map((s) => {
          const pts = rows.map((r, i) => `${xAt(i)},${y(at(r, s))}`).join(' ');
          const line = <polyline key={txt(s.key)} points={pts} fill="none" stroke={colours.of(txt(s.label))} strokeWidth="2" />;
          if (mark !== 'area' || rows.length === 0) return line;
          return (
            <g key={txt(s.key)}>
              <polygon className="sv-area" points={`${xAt(0)},${h} ${pts} ${xAt(rows.length - 1)},${h}`} fill={colours.of(txt(s.label))} fillOpacity="0.25" />
              {line}
            </g>
          );
        });
      }
      return (
        <div className="sv-series">
          <svg viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none" role="img" aria-label="chart">
            {marks}
          </svg>
          {rows.length > 0 && xKey && (
            <div className="sv-axis">
              <span>{txt(rows[0]![xKey])}</span>
              <span>{txt(rows[rows.length - 1]![xKey])}</span>
            </div>
          )}
          <div className="sv-legend">
            {series.map((s) => (
              <span key={txt(s.key)}>
                <i style={{ background: colours.of(txt(s.label)) }} />
                {txt(s.label)}
              </span>
            ))}
          </div>
        </div>
      );
    }
    default:
      return null;
  }
}

function ViewCard({ args }: { args: Obj }) {
  if (checkView(args).length) return null; // never drawn from unchecked blocks
  const { colours } = viewLayout(args);
  return (
    <section className="studio-card sv-card" aria-label={txt(args.title) || 'View card'}>
      {!!args.title && <h4>{txt(args.title)}</h4>}
      {!!args.subtitle && <div className="sv-subtitle">{txt(args.subtitle)}</div>}
      {arr(args.blocks).map((b, i) => (
        <Block key={i} b={b} colours={colours} />
      ))}
      {Array.isArray(args.notes) && args.notes.length > 0 && (
        <ul className="sv-notes">
          {args.notes.map((n, i) => (
            <li key={i}>{txt(n)}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The answers a theme concept card offers; each goes as the user's next line.
const CONCEPT_ANSWERS: { label: string; line: string; primary?: boolean }[] = [
  { label: 'Apply it', line: 'Apply it.', primary: true },
  { label: 'Change something', line: 'Change something first.' },
];

function ItemView({ item, busy, onRefusal }: { item: StudioItem; busy: boolean; onRefusal: (text: string | null) => void }) {
  const card = item.card;
  if (card?.kind === 'view') return <ViewCard args={card.args} />;
  if (card?.kind === 'confirm')
    return (
      <section className="studio-card studio-confirm" role="group" aria-label={card.title}>
        <h4>{card.title}</h4>
        <p>{card.text}</p>
        {card.state === 'asking' ? (
          <div className="turn-permission-actions">
            <button className="text-button primary" onClick={() => void answerCard(item.id, true)}>
              {card.confirm}
            </button>
            <button className="text-button" onClick={() => void answerCard(item.id, false)}>
              Not now
            </button>
          </div>
        ) : (
          <div className={`studio-card-state state-${card.state}`} role="status">
            {card.state === 'working' ? 'Working…' : card.state === 'done' ? 'Done' : card.state === 'declined' ? 'Declined — nothing changed' : `Failed: ${card.note ?? ''}`}
          </div>
        )}
      </section>
    );
  if (card?.kind === 'theme') {
    const palette = arr(card.input.palette);
    return (
      <section className="studio-card" aria-label={`Theme concept ${txt(card.input.name)}`}>
        <h4>
          <Palette size={13} aria-hidden="true" /> {txt(card.input.name)}
        </h4>
        <div className="sv-subtitle">{txt(card.input.mood)}</div>
        <div className="studio-swatches">
          {palette.map((p, i) => (
            <span key={i} title={`${txt(p.role)} ${txt(p.hex)}`} style={{ background: /^#[0-9a-f]{6}$/i.test(txt(p.hex)) ? txt(p.hex) : 'transparent' }} />
          ))}
        </div>
        {Array.isArray(card.input.details) && (
          <ul className="sv-notes">
            {card.input.details.map((d, i) => (
              <li key={i}>{txt(d)}</li>
            ))}
          </ul>
        )}
        {card.answer === undefined ? (
          <div className="turn-permission-actions">
            {CONCEPT_ANSWERS.map((a) => (
              <button key={a.label} className={`text-button${a.primary ? ' primary' : ''}`} disabled={busy} onClick={() => onRefusal(answerConcept(item.id, a.line))}>
                {a.label}
              </button>
            ))}
            {busy && <span className="studio-card-hint">Answer when the agent has finished.</span>}
          </div>
        ) : (
          <div className="studio-card-state" role="status">{`You answered: ${card.answer}`}</div>
        )}
      </section>
    );
  }
  if (card?.kind === 'draft')
    return (
      <section className="studio-card" role="group" aria-label="Theme draft">
        <h4>Theme draft</h4>
        <p>{card.changed.length ? `Painted ${card.changed.length} change${card.changed.length === 1 ? '' : 's'}${card.state === 'open' ? '; not saved yet.' : '.'}` : 'Nothing changed.'}</p>
        {card.note && (
          <p className="studio-card-state state-failed" role="alert">
            {card.note}
          </p>
        )}
        {card.state === 'open' ? (
          <div className="turn-permission-actions">
            <button className="text-button primary" onClick={() => void settleDraft(item.id, true)}>
              Save
            </button>
            <button className="text-button" onClick={() => void settleDraft(item.id, false)}>
              Discard
            </button>
          </div>
        ) : (
          <div className="studio-card-state" role="status">
            {card.state === 'saved' ? 'Saved' : 'Discarded'}
          </div>
        )}
      </section>
    );
  if (item.action)
    return (
      <div className={`studio-action${item.isError ? ' failed' : ''}`}>
        <Wrench size={11} aria-hidden="true" /> <span>{item.action.text}</span>
      </div>
    );
  if (item.error)
    return (
      <div className="turn-error" role="alert">
        {item.text}
        <SignInIfAsked text={item.text} />
      </div>
    );
  if (item.role === 'user') return <div className="turn-user">{item.text}</div>;
  if (!item.text) return null;
  return (
    <div className="turn-assistant" aria-busy={item.streaming}>
      <div className="turn-text">{item.text}</div>
    </div>
  );
}

export function StudioAgentView({ modelPicker, onClose }: { modelPicker: React.ReactNode; onClose: () => void }) {
  const items = useStudio((s) => s.items);
  const busy = useStudio((s) => s.busy);
  const [draft, setDraft] = useState('');
  const [refusal, setRefusal] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [items]);
  const submit = () => {
    const answer = sendStudio(draft);
    setRefusal(answer);
    if (!answer) setDraft('');
  };
  const streaming = items.some((i) => i.streaming && i.text);
  return (
    <div className="studio-agent" role="region" aria-label="Studio agent">
      <div className="studio-agent-head">
        <Sparkles size={13} aria-hidden="true" />
        <span>The Studio agent</span>
        <button className="text-button" onClick={() => newStudioConversation()} disabled={!items.length}>
          New
        </button>
        <button className="icon-button" aria-label="Back to conversations" onClick={onClose}>
          <X size={12} />
        </button>
      </div>
      <div className="turn-list" ref={scroller} role="log" aria-label="Studio agent conversation">
        {items.length === 0 && !busy ? (
          <div className="empty-note">Ask the Studio agent to change the theme, a setting or a task, or to show how things are going.</div>
        ) : (
          items.map((i) => <ItemView key={i.id} item={i} busy={busy} onRefusal={setRefusal} />)
        )}
        {busy && !streaming && (
          <div className="turn-thinking" aria-busy="true">
            Thinking…
          </div>
        )}
      </div>
      <form
        className="agent-composer"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {refusal && (
          <div className="agent-refusal" role="alert">
            {refusal}
          </div>
        )}
        <textarea
          aria-label="Message the Studio agent"
          placeholder="Ask the Studio agent"
          value={draft}
          rows={3}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <div className="agent-composer-row">
          {modelPicker}
          {busy ? (
            <button type="button" className="text-button" onClick={stopStudio}>
              <Square size={12} /> Stop
            </button>
          ) : (
            <button type="submit" className="text-button primary" aria-label="Send to the Studio agent" disabled={!draft.trim()}>
              <Send size={13} /> Send
            </button>
          )}
        </div>
      </form>
    </div>
  );
}
