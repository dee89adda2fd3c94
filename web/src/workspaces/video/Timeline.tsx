// The timeline under the viewer: the cuts in playing order with their in and
// out points, each source's length from the server's probe and its sound as
// a waveform, and the export followed on its job until the file is there.
// The timeline is kept in this browser for its project (keptTimeline.ts).
import { useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowUp, Clapperboard, Play, Trash2, X } from 'lucide-react';
import { base64ToBytes } from '../../base/base64';
import { failureText, useLoad } from '../../ui/load';
import { followJob, type JobReading } from '../../services/poll';
import { ClipSettings } from './ClipSettings';
import {
  addClip,
  clipLength,
  DEFAULT_FPS,
  exportBody,
  exportName,
  exportRefusal,
  exportSize,
  moveClip,
  removeClip,
  setClip,
  setDuration,
  timelineLength,
  trimClip,
  type ClipProbe,
  type TimelineSound,
  type TimelineClip,
} from './cuts';
import * as video from '../../platform/api/video';
import type { ExportStatus } from '../../platform/api/video';
import { tryAction } from '../../services/failures';
import { keepExport, keepTimeline, keptExport, keptTimelineKey, parseKeptTimeline, readKeptTimeline } from './keptTimeline';

type Probed = { state: 'loading' } | { state: 'ready'; probe: ClipProbe } | { state: 'failed'; error: string };

type Exporting =
  | { phase: 'starting' }
  | { phase: 'running'; id: string; frame: number; total: number; cancelling: boolean }
  | { phase: 'done'; out: string; warning?: string }
  | { phase: 'cancelled' }
  | { phase: 'failed'; error: string };

const classify = (s: ExportStatus): JobReading<ExportStatus> =>
  s.state === 'running' ? { phase: 'running', value: s } : s.state === 'failed' ? { phase: 'failed', value: s, error: s.error || 'The export failed.' } : { phase: 'done', value: s };

function seconds(x: number | null): string {
  return x === null ? '–' : `${x.toFixed(1)} s`;
}

/** A clip's sound as peak bytes, `rate` to the second. */
type Peaks = { rate: number; bytes: Uint8Array };

/** The cut's sound: the loudest sample of each slice between the in and out points. */
function Waveform({ clip, peaksOf }: { clip: TimelineClip; peaksOf: (path: string, signal: AbortSignal) => Promise<Peaks> }) {
  // the signal ends this cut's share of the read when it goes or shows another clip
  const [peaks] = useLoad((signal) => peaksOf(clip.path, signal), [clip.path]);
  if (peaks.state === 'loading') return <span className="waveform waveform-quiet" aria-hidden="true" />;
  if (peaks.state === 'failed')
    return (
      <span className="waveform waveform-quiet waveform-failed" role="status">
        No waveform: {peaks.error}
      </span>
    );
  const { rate, bytes: all } = peaks.value;
  const from = Math.min(all.length, Math.floor(clip.in * rate));
  const to = Math.min(all.length, clip.out === null ? all.length : Math.ceil(clip.out * rate));
  const bars = Math.max(1, Math.min(80, to - from));
  const slice = Math.max(1, (to - from) / bars);
  const heights: number[] = [];
  for (let b = 0; b < bars && from + b * slice < to; b++) {
    let top = 0;
    for (let i = Math.floor(from + b * slice); i < Math.min(to, Math.floor(from + (b + 1) * slice)); i++) top = Math.max(top, all[i]);
    heights.push(top / 255);
  }
  return (
    <svg className="waveform" viewBox={`0 0 ${bars} 20`} preserveAspectRatio="none" role="img" aria-label={`Sound of ${clip.path.split('/').pop()}`}>
      {heights.map((h, i) => (
        <rect key={i} x={i + 0.15} width={0.7} y={10 - Math.max(0.4, h * 10)} height={Math.max(0.8, h * 20)} />
      ))}
    </svg>
  );
}

export function Timeline({ project, adding, onPlay, sounds }: { project: string; adding: { path: string; n: number } | null; onPlay: (path: string) => void; sounds: string[] }) {
  // the project's timeline as this browser last kept it (the component is made anew for each project)
  const [kept] = useState(() => readKeptTimeline(project));
  const [clips, setClips] = useState<TimelineClip[]>(kept.clips);
  const [sound, setSound] = useState<TimelineSound>(kept.sound);
  const [probes, setProbes] = useState<Record<string, Probed>>({});
  // an export this window started before a reload or a visit elsewhere is followed on
  const [resumed] = useState(() => keptExport(project));
  const [exporting, setExporting] = useState<Exporting | null>(() => (resumed ? { phase: 'running', id: resumed, frame: 0, total: 0, cancelling: false } : null));
  const [unkept, setUnkept] = useState(false);
  // A clip's facts and sound are read naming the project (as the export is): a read that lands once
  // another window opened another project is refused there, never that project's clip of the path.
  // A clip's sound is read once for all the cuts that show it (a timeline may hold hundreds of one
  // clip), and again once none does: a cut added later asks what the file holds then. A failed
  // read is asked again by the next cut that shows it.
  const peaks = useRef(new Map<string, { read: Promise<Peaks>; users: number }>());
  const peaksOf = (path: string, signal: AbortSignal) => {
    let shared = peaks.current.get(path);
    if (!shared) {
      const read = video.clipPeaks(path, undefined, project).then((answer) => ({ rate: answer.rate, bytes: base64ToBytes(answer.peaks) }));
      const entry = { read, users: 0 };
      read.catch(() => peaks.current.get(path) === entry && peaks.current.delete(path));
      peaks.current.set(path, entry);
      shared = entry;
    }
    const entry = shared;
    entry.users++;
    signal.addEventListener('abort', () => --entry.users === 0 && peaks.current.get(path) === entry && peaks.current.delete(path), { once: true });
    return entry.read;
  };
  // new cuts are numbered past the kept ones (and past those another window keeps)
  const lastNumber = (list: TimelineClip[]) => Math.max(0, ...list.map((c) => Number(/^c(\d+)$/.exec(c.id)?.[1] ?? 0)));
  const counter = useRef(lastNumber(kept.clips));
  const job = useRef<AbortController | null>(null);
  useEffect(() => () => job.current?.abort(), []);

  const probe = async (path: string) => {
    setProbes((p) => ({ ...p, [path]: { state: 'loading' } }));
    try {
      const answer = await video.probeClip(path, project);
      if (!answer.probe) throw new Error(answer.unavailable ?? 'The clip could not be read.');
      const found = answer.probe;
      setProbes((p) => ({ ...p, [path]: { state: 'ready', probe: found } }));
      if (found.duration !== null && found.duration > 0) setClips((list) => setDuration(list, path, found.duration!));
    } catch (e) {
      setProbes((p) => ({ ...p, [path]: { state: 'failed', error: failureText(e) } }));
    }
  };

  useEffect(() => setUnkept(!keepTimeline(project, { clips, sound })), [project, clips, sound]);

  // Another window of this browser on the same project changed the kept timeline: this one takes
  // it, as it would at a reload, rather than putting its own older cuts over it at its next change.
  // Sources it has not probed yet are probed.
  const probed = useRef(probes);
  probed.current = probes;
  useEffect(() => {
    const key = keptTimelineKey(project);
    const follow = (event: StorageEvent) => {
      if (event.storageArea !== localStorage || (event.key !== key && event.key !== null)) return;
      const taken = parseKeptTimeline(event.key === null ? null : event.newValue);
      setClips(taken.clips);
      setSound(taken.sound);
      counter.current = Math.max(counter.current, lastNumber(taken.clips));
      for (const path of new Set(taken.clips.map((c) => c.path))) if (!probed.current[path]) void probe(path);
    };
    window.addEventListener('storage', follow);
    return () => window.removeEventListener('storage', follow);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- probe reads as of this project, which the component is made anew for
  }, [project]);

  useEffect(() => {
    // the kept cuts' sources are probed again, for their facts and the export's size
    for (const path of new Set(kept.clips.map((c) => c.path))) void probe(path);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the timeline this component opened with
  }, []);

  useEffect(() => {
    if (!adding) return;
    const known = probes[adding.path];
    const duration = known?.state === 'ready' ? known.probe.duration : null;
    setClips((list) => addClip(list, adding.path, `c${++counter.current}`, duration));
    if (!known || known.state === 'failed') void probe(adding.path);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one probe for each clip added
  }, [adding]);

  const startExport = async () => {
    const first = probes[clips[0].path];
    const picture = first?.state === 'ready' ? first.probe.video : null;
    const fps = picture?.fps && picture.fps > 0 && picture.fps <= 240 ? picture.fps : DEFAULT_FPS;
    const size = picture ? exportSize(picture.width, picture.height) : exportSize(1280, 720);
    const body = exportBody(clips, { fps, ...size, out: exportName(new Date()) }, sound);
    const controller = new AbortController();
    job.current = controller;
    setExporting({ phase: 'starting' });
    let id: string;
    try {
      // Not given up when the view goes: an answer cut off on its way could
      // leave an export the server started that nothing follows or stops.
      // named, so one that lands once another window opened another project is refused there
      ({ id } = await video.startExport(body, undefined, project));
    } catch (e) {
      if (!controller.signal.aborted) setExporting({ phase: 'failed', error: failureText(e) });
      if (job.current === controller) job.current = null;
      return;
    }
    if (controller.signal.aborted) {
      // the view went while the export started: it was given up, so it is stopped
      await tryAction('video-export-cancel', 'The export given up was not cancelled', () => video.cancelExport(id));
      return;
    }
    keepExport(project, id);
    await follow(id, controller);
  };

  /** Follows the export until it ends (then this window lets go of it) or the view goes (it is kept, to be followed on). */
  const follow = async (id: string, controller: AbortController) => {
    setExporting({ phase: 'running', id, frame: 0, total: 0, cancelling: false });
    try {
      const end = await followJob<ExportStatus>({
        read: (signal) => video.exportStatus(id, signal),
        classify,
        onState: (s) => {
          if (s.phase === 'running' && s.value) {
            const { frame, total } = s.value;
            setExporting((e) => (e?.phase === 'running' ? { ...e, frame, total } : e));
          }
        },
        signal: controller.signal,
      });
      if (end.phase !== 'stopped' && keptExport(project) === id) keepExport(project, null);
      if (end.phase === 'done')
        setExporting(end.value.state === 'cancelled' ? { phase: 'cancelled' } : { phase: 'done', out: end.value.out, ...(end.value.error ? { warning: end.value.error } : {}) });
      else if (end.phase === 'failed') setExporting({ phase: 'failed', error: end.error });
    } catch (e) {
      if (!controller.signal.aborted) setExporting({ phase: 'failed', error: failureText(e) });
    } finally {
      if (job.current === controller) job.current = null;
    }
  };

  useEffect(() => {
    if (!resumed) return;
    const controller = new AbortController();
    job.current = controller;
    void follow(resumed, controller);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the export kept when this component opened
  }, []);

  const cancel = async () => {
    if (exporting?.phase !== 'running') return;
    setExporting({ ...exporting, cancelling: true });
    // The job's own answer then says it was cancelled.
    const id = exporting.id;
    if (!(await tryAction('video-export-cancel', 'The export was not cancelled', () => video.cancelExport(id)))) {
      setExporting((e) => (e?.phase === 'running' && e.id === id ? { ...e, cancelling: false } : e));
    }
  };

  const total = timelineLength(clips);
  const refusal = exportRefusal(clips);
  const busy = exporting?.phase === 'starting' || exporting?.phase === 'running';

  return (
    <section className="timeline" aria-label="Timeline">
      <div className="timeline-head">
        <h3>Timeline</h3>
        <span className="studio-meta">{clips.length === 0 ? '' : `${clips.length} ${clips.length === 1 ? 'cut' : 'cuts'} · ${seconds(total)}`}</span>
        <span className="timeline-spacer" />
        {exporting?.phase === 'running' && (
          <span className="export-progress" role="status" aria-label="Export progress">
            <span className="export-bar">
              <span style={{ width: `${exporting.total ? Math.round((100 * exporting.frame) / exporting.total) : 0}%` }} />
            </span>
            {exporting.cancelling ? 'Cancelling…' : `Exporting ${exporting.total ? Math.round((100 * exporting.frame) / exporting.total) : 0}%`}
          </span>
        )}
        {exporting?.phase === 'running' ? (
          <button type="button" className="studio-button" disabled={exporting.cancelling} onClick={() => void cancel()}>
            <X size={14} aria-hidden="true" /> Cancel export
          </button>
        ) : (
          <button type="button" className="studio-button" disabled={busy || refusal !== null} title={refusal ?? undefined} onClick={() => void startExport()}>
            <Clapperboard size={14} aria-hidden="true" /> {exporting?.phase === 'starting' ? 'Starting…' : 'Export'}
          </button>
        )}
      </div>
      <div className="timeline-sound" aria-label="Timeline sound">
        <label>
          <input type="checkbox" checked={sound.muted} disabled={busy} onChange={(e) => setSound((x) => ({ ...x, muted: e.target.checked }))} /> Mute the clips' sound
        </label>
        <label className="clip-field">
          <span>Music</span>
          <select
            className="editor-menu"
            aria-label="Music"
            value={sound.music?.path ?? ''}
            disabled={busy}
            onChange={(e) => setSound((x) => ({ ...x, music: e.target.value ? { path: e.target.value, volume: x.music?.volume ?? 0.8 } : null }))}
          >
            <option value="">None</option>
            {sounds.map((p) => (
              <option key={p} value={p}>
                {p.split('/').pop()}
              </option>
            ))}
          </select>
        </label>
        {sound.music && (
          <label className="clip-field">
            <span>Music volume</span>
            <input
              type="number"
              className="studio-input"
              aria-label="Music volume"
              min={0}
              max={100}
              value={Math.round(sound.music.volume * 100)}
              disabled={busy}
              onChange={(e) =>
                Number.isFinite(e.target.valueAsNumber) && setSound((x) => (x.music ? { ...x, music: { ...x.music, volume: Math.min(100, Math.max(0, e.target.valueAsNumber)) / 100 } } : x))
              }
            />
            <span className="studio-meta">%</span>
          </label>
        )}
      </div>
      {unkept && (
        <div className="timeline-note studio-failed" role="alert">
          This timeline is not kept for a reload: the browser&apos;s storage would not take it.
        </div>
      )}
      {exporting?.phase === 'failed' && (
        <div className="timeline-note studio-failed" role="alert">
          Could not export: {exporting.error}
        </div>
      )}
      {exporting?.phase === 'cancelled' && (
        <div className="timeline-note" role="status">
          The export was cancelled.
        </div>
      )}
      {exporting?.phase === 'done' && (
        <div className="timeline-note" role="status">
          <span>Exported to {exporting.out}</span>
          <button type="button" className="studio-button" onClick={() => onPlay(exporting.out)}>
            <Play size={14} aria-hidden="true" /> Play the export
          </button>
        </div>
      )}
      {exporting?.phase === 'done' && exporting.warning && (
        <div className="timeline-note studio-failed" role="alert">
          {exporting.warning}
        </div>
      )}
      {clips.length === 0 ? (
        <div className="studio-state studio-empty timeline-empty">Add clips from the bin with + to cut them into a timeline.</div>
      ) : (
        <ol className="timeline-clips" aria-label="Timeline clips">
          {clips.map((c, i) => {
            const name = c.path.split('/').pop()!;
            const probed = probes[c.path];
            return (
              <li key={c.id} className="timeline-clip" aria-label={`Cut ${i + 1}: ${name}`}>
                <span className="timeline-index">{i + 1}</span>
                <div className="timeline-main">
                  <div className="timeline-title">
                    <span className="studio-name">{name}</span>
                    <span className="studio-meta">{probed?.state === 'loading' ? 'Reading…' : `${seconds(clipLength(c))} of ${seconds(c.duration)}`}</span>
                  </div>
                  {probed?.state === 'failed' ? (
                    <span className="timeline-error" role="alert">
                      {probed.error}
                    </span>
                  ) : (
                    <Waveform clip={c} peaksOf={peaksOf} />
                  )}
                  <ClipSettings clip={c} first={i === 0} last={i === clips.length - 1} busy={busy} onChange={(patch) => setClips((l) => setClip(l, c.id, patch))} />
                </div>
                <label className="timeline-point">
                  <span>In</span>
                  <input type="number" className="studio-input" min={0} step={0.1} value={c.in} disabled={busy} onChange={(e) => setClips((l) => trimClip(l, c.id, 'in', e.target.valueAsNumber))} />
                </label>
                <label className="timeline-point">
                  <span>Out</span>
                  <input
                    type="number"
                    className="studio-input"
                    min={0}
                    step={0.1}
                    value={c.out ?? ''}
                    disabled={busy}
                    onChange={(e) => setClips((l) => trimClip(l, c.id, 'out', e.target.valueAsNumber))}
                  />
                </label>
                <div className="timeline-actions">
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Move ${name} earlier`}
                    disabled={busy || i === 0}
                    onClick={() => setClips((l) => moveClip(l, c.id, -1))}
                  >
                    <ArrowUp size={14} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Move ${name} later`}
                    disabled={busy || i === clips.length - 1}
                    onClick={() => setClips((l) => moveClip(l, c.id, 1))}
                  >
                    <ArrowDown size={14} aria-hidden="true" />
                  </button>
                  <button type="button" className="studio-icon-button" aria-label={`Remove ${name} from the timeline`} disabled={busy} onClick={() => setClips((l) => removeClip(l, c.id))}>
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </div>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
