// Rendering pictures through the image providers: which providers are
// connected (never their keys), a model with its ratio and resolution, the
// prompt, and each render followed on its job until the pictures are in the
// gallery or the job's own sentence says why not. A render under way is kept
// in the tab's session storage, so a page reloaded meanwhile follows it again.
import { useEffect, useMemo, useRef, useState } from 'react';
import { CircleCheck, LoaderCircle, Sparkles, TriangleAlert, Wand2 } from 'lucide-react';
import { failureText, LoadView, useLoad, type Loaded } from '../../ui/load';
import { GalleryPicture } from './Gallery';
import { Dictate } from '../../ui/Dictate';
import { followJob, type JobReading } from '../../services/poll';
import { generateImages, imageCatalog, imageJob, type ImageJob } from '../../platform/api/images';
import { readStorage, writeStorage } from '../../platform/storage';

interface Backend {
  id: string;
  display_name: string;
  configured: boolean;
}

export interface ImageModel {
  id: string;
  label: string;
  backend: string;
  media: 'image' | 'video';
  min_images: number;
  min_videos: number;
  ratios: string[];
  resolutions: string[];
  negative: boolean;
  seed: boolean;
  unscreened: boolean;
  variant: string;
}

interface Catalog {
  backends: Backend[];
  models: ImageModel[];
}

type Render = {
  key: number;
  prompt: string;
  model: string;
  started: number;
} & ({ phase: 'starting' | 'running' } | { phase: 'done'; images: string[] } | { phase: 'failed'; error: string });

/** The models a prompt alone can render: pictures from text, with the vendor's filter in place. */
export function promptModels(models: ImageModel[]): ImageModel[] {
  return models.filter((m) => m.media === 'image' && m.min_images === 0 && m.min_videos === 0 && !m.unscreened);
}

/** A render under way as the tab keeps it: its job and what its row shows. */
interface Running {
  id: string;
  prompt: string;
  model: string;
  started: number;
}

const RUNNING_KEY = 'quorvane.renders-running';

function readRunning(): Running[] {
  try {
    const list: unknown = JSON.parse(readStorage('session', RUNNING_KEY) ?? '[]');
    if (!Array.isArray(list)) return [];
    return list.filter((r): r is Running => !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.prompt === 'string' && typeof r.model === 'string' && typeof r.started === 'number');
  } catch {
    return [];
  }
}

function keepRunning(change: (list: Running[]) => Running[]): void {
  const list = change(readRunning());
  writeStorage('session', RUNNING_KEY, list.length ? JSON.stringify(list) : null);
}

const classify = (job: ImageJob): JobReading<ImageJob> =>
  job.status === 'done' ? { phase: 'done', value: job } : job.status === 'error' ? { phase: 'failed', value: job, error: job.error || 'The render failed.' } : { phase: 'running', value: job };

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return <>{Math.max(0, Math.floor((now - since) / 1000))} s</>;
}

function RenderRow({ render }: { render: Render }) {
  return (
    <li className="render" aria-label={`Render: ${render.prompt}`}>
      <div className="render-head">
        <span className="studio-name" title={render.prompt}>
          {render.prompt}
        </span>
        <span className="studio-meta">{render.model}</span>
      </div>
      {(render.phase === 'starting' || render.phase === 'running') && (
        <div className="render-state" role="status">
          <LoaderCircle className="studio-spin" size={14} aria-hidden="true" />
          <span>
            {render.phase === 'starting' ? 'Sending…' : 'Rendering…'} <Elapsed since={render.started} />
          </span>
          <span className="render-bar" aria-hidden="true">
            <span />
          </span>
        </div>
      )}
      {render.phase === 'failed' && (
        <div className="render-state studio-failed" role="alert">
          <TriangleAlert size={14} aria-hidden="true" />
          <span>{render.error}</span>
        </div>
      )}
      {render.phase === 'done' && (
        <>
          <div className="render-state">
            <CircleCheck size={14} aria-hidden="true" />
            <span>{render.images.length === 1 ? 'In the gallery' : `${render.images.length} pictures in the gallery`}</span>
          </div>
          <ul className="render-pictures" aria-label="Rendered pictures">
            {render.images.map((name) => (
              <li key={name}>
                <GalleryPicture name={name} alt={render.prompt} />
              </li>
            ))}
          </ul>
        </>
      )}
    </li>
  );
}

export function Generate({ shown }: { shown: boolean }) {
  const [read, reload] = useLoad((signal) => imageCatalog<Catalog>({ signal, timeoutMs: 30_000 }), []);
  // A read again keeps the form (and what is typed in it) in place until the answer is in.
  const last = useRef<Catalog | null>(null);
  if (read.state === 'ready') last.current = read.value;
  const catalog: Loaded<Catalog> = read.state === 'loading' && last.current ? { state: 'ready', value: last.current } : read;
  const [renders, setRenders] = useState<Render[]>([]);
  // A provider connected in Settings meanwhile shows when the tab comes back.
  const wasShown = useRef(shown);
  useEffect(() => {
    if (shown && !wasShown.current) reload();
    wasShown.current = shown;
  }, [shown, reload]);
  const following = useRef(new Set<AbortController>());
  useEffect(() => () => following.current.forEach((c) => c.abort()), []);

  const update = (key: number, change: (r: Render) => Render) => setRenders((list) => list.map((r) => (r.key === key ? change(r) : r)));

  // Follows a render's job to its end; one that ends (or fails) is no longer kept.
  const follow = async (key: number, id: string, controller: AbortController) => {
    try {
      const end = await followJob<ImageJob>({
        read: (signal) => imageJob(id, signal),
        classify,
        onState: () => {},
        signal: controller.signal,
      });
      if (end.phase === 'done') update(key, (r) => ({ ...r, phase: 'done', images: end.value.images }));
      else if (end.phase === 'failed') update(key, (r) => ({ ...r, phase: 'failed', error: end.error }));
      if (end.phase === 'done' || end.phase === 'failed') keepRunning((list) => list.filter((r) => r.id !== id));
    } catch (e) {
      if (controller.signal.aborted) return;
      update(key, (r) => ({ ...r, phase: 'failed', error: failureText(e) }));
      keepRunning((list) => list.filter((r) => r.id !== id));
    }
  };

  const render = async (body: Record<string, unknown>, modelLabel: string) => {
    const key = Date.now() + Math.random();
    const started = Date.now();
    setRenders((list) => [{ key, prompt: String(body.prompt), model: modelLabel, started, phase: 'starting' }, ...list]);
    const controller = new AbortController();
    following.current.add(controller);
    try {
      const { id } = await generateImages(body, controller.signal);
      keepRunning((list) => [...list, { id, prompt: String(body.prompt), model: modelLabel, started }]);
      update(key, (r) => ({ ...r, phase: 'running' }));
      await follow(key, id, controller);
    } catch (e) {
      if (!controller.signal.aborted) update(key, (r) => ({ ...r, phase: 'failed', error: failureText(e) }));
    } finally {
      following.current.delete(controller);
    }
  };

  // The renders a page reloaded during them left under way are followed again.
  useEffect(() => {
    const resumed = readRunning();
    if (!resumed.length) return;
    const keyed = resumed.map((r, i) => ({ key: r.started + i / 1000, running: r }));
    setRenders((list) => [...keyed.map(({ key, running }) => ({ key, prompt: running.prompt, model: running.model, started: running.started, phase: 'running' as const })).reverse(), ...list]);
    for (const { key, running } of keyed) {
      const controller = new AbortController();
      following.current.add(controller);
      void follow(key, running.id, controller).finally(() => following.current.delete(controller));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, as the view first shows
  }, []);

  return (
    <div className="studio-split">
      <section className="studio-pane studio-side" aria-label="Image providers">
        <h3>Providers</h3>
        <LoadView loaded={catalog} what="the image providers" retry={reload} isEmpty={(c) => c.backends.length === 0} empty={<span>No image providers are known to the server.</span>}>
          {({ backends }) => (
            <ul className="studio-list" aria-label="Image providers">
              {backends.map((b) => (
                <li key={b.id} className="studio-row">
                  <span className="studio-name">{b.display_name}</span>
                  <span className={`studio-meta${b.configured ? ' provider-on' : ''}`}>{b.configured ? 'Connected' : 'Not connected'}</span>
                </li>
              ))}
            </ul>
          )}
        </LoadView>
      </section>
      <section className="studio-pane" aria-label="Generate">
        <LoadView
          loaded={catalog}
          what="the image models"
          retry={reload}
          isEmpty={(c) => promptModels(c.models).length === 0}
          empty={
            <>
              <Sparkles size={22} strokeWidth={1.3} aria-hidden="true" />
              <span>No image model renders from a prompt alone.</span>
            </>
          }
        >
          {(c) => <GenerateForm catalog={c} shown={shown} onRender={render} />}
        </LoadView>
        {renders.length > 0 && (
          <ul className="render-list" aria-label="Renders">
            {renders.map((r) => (
              <RenderRow key={r.key} render={r} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function GenerateForm({ catalog, shown, onRender }: { catalog: Catalog; shown: boolean; onRender: (body: Record<string, unknown>, label: string) => void }) {
  const models = useMemo(() => promptModels(catalog.models), [catalog]);
  const connected = useMemo(() => new Set(catalog.backends.filter((b) => b.configured).map((b) => b.id)), [catalog]);
  const backendName = (id: string) => catalog.backends.find((b) => b.id === id)?.display_name ?? id;
  const groups = useMemo(() => {
    const byBackend = new Map<string, ImageModel[]>();
    for (const m of models) byBackend.set(m.backend, [...(byBackend.get(m.backend) ?? []), m]);
    // connected providers first: their models can render now
    return [...byBackend.entries()].sort(([a], [b]) => Number(connected.has(b)) - Number(connected.has(a)));
  }, [models, connected]);
  const [modelId, setModelId] = useState(() => groups[0]?.[1][0]?.id ?? '');
  const model = models.find((m) => m.id === modelId) ?? models[0];
  const [prompt, setPrompt] = useState('');
  const [ratio, setRatio] = useState('');
  const [resolution, setResolution] = useState('');
  const [negative, setNegative] = useState('');
  const [seed, setSeed] = useState('');
  const pickedRatio = model.ratios.includes(ratio) ? ratio : (model.ratios[0] ?? '');
  const pickedResolution = model.resolutions.includes(resolution) ? resolution : (model.resolutions[0] ?? '');
  const seedNumber = seed.trim() === '' ? null : Number(seed);
  const seedBad = seedNumber !== null && !(Number.isInteger(seedNumber) && seedNumber >= 0);

  const submit = () => {
    const text = prompt.trim();
    if (!text || seedBad) return;
    const body: Record<string, unknown> = { model: model.id, prompt: text, ratio: pickedRatio, resolution: pickedResolution };
    if (model.negative && negative.trim()) body.negative_prompt = negative.trim();
    if (model.seed && seedNumber !== null) body.seed = seedNumber;
    onRender(body, model.label);
  };

  return (
    <form
      className="generate-form"
      aria-label="Render a picture"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <label>
        <span>Model</span>
        <select className="studio-input" value={model.id} onChange={(e) => setModelId(e.target.value)}>
          {groups.map(([backend, list]) => (
            <optgroup key={backend} label={connected.has(backend) ? backendName(backend) : `${backendName(backend)} (not connected)`}>
              {list.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                  {m.variant ? ` · ${m.variant}` : ''}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      {!connected.has(model.backend) && <p className="generate-note">{backendName(model.backend)} is not connected: a render will say so.</p>}
      <label className="generate-prompt">
        <span>Prompt</span>
        <textarea className="studio-input" rows={4} value={prompt} placeholder="What should the picture show?" onChange={(e) => setPrompt(e.target.value)} />
      </label>
      <Dictate workspace="media" inView={shown} onText={(text) => setPrompt((p) => (p.trim() ? `${p.trimEnd()} ${text}` : text))} />
      <div className="generate-row">
        {model.ratios.length > 0 && (
          <label>
            <span>Ratio</span>
            <select className="studio-input" value={pickedRatio} onChange={(e) => setRatio(e.target.value)}>
              {model.ratios.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          </label>
        )}
        {model.resolutions.length > 0 && (
          <label>
            <span>Resolution</span>
            <select className="studio-input" value={pickedResolution} onChange={(e) => setResolution(e.target.value)}>
              {model.resolutions.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          </label>
        )}
        {model.seed && (
          <label>
            <span>Seed (optional)</span>
            <input className="studio-input" inputMode="numeric" value={seed} aria-invalid={seedBad} onChange={(e) => setSeed(e.target.value)} />
          </label>
        )}
      </div>
      {seedBad && <p className="generate-note studio-failed">A seed is a whole number from 0.</p>}
      {model.negative && (
        <label className="generate-prompt">
          <span>Negative prompt (optional)</span>
          <input className="studio-input" value={negative} placeholder="What to leave out" onChange={(e) => setNegative(e.target.value)} />
        </label>
      )}
      <div>
        <button type="submit" className="studio-button" disabled={!prompt.trim() || seedBad}>
          <Wand2 size={14} aria-hidden="true" /> Generate
        </button>
      </div>
    </form>
  );
}
