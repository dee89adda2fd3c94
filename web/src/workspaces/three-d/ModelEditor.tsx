// One open model of the 3D editor: the viewport with orbit controls, the
// unwrap panel (engine, progress, islands, the flat layout, saving beside the
// model and opening the saved unwrap again) and the texture laid on from
// pictures. A textured model opens from its scene's own copy.
import { useEffect, useRef, useState } from 'react';
import { Eye, EyeOff, FolderOpen, Image, LoaderCircle, Save, Square, TriangleAlert, Wand2, X } from 'lucide-react';
import { ApiError, api } from '../../platform/http';
import { failureText } from '../../ui/load';
import { postThreeDLines } from '../../services/diagnostics';
import { ModelView, type ModelFacts } from './modelView';
import { layoutPictureAddress, layoutPictureName, modelAddress, modelName, readBytes, resourceAddress, unwrapAddress, unwrapFileName, type ModelSource } from './modelSource';
import { changedShapes, planUnwrap, unwrapFromUvEngine, uvEnginePart } from './unwrapPlan';
import { readUnwrapFile, type Unwrap } from './unwrapFile';
import { unwrapWithAtlas } from './atlasUnwrap';
import { unwrapWithUvEngine } from './uvEngine';
import { encodePngOffThread } from './pngOffThread';
import type { UnwrapPhase } from './unwrap';
import { layoutGrid, UvLayout } from './UvLayout';
import { LAYOUT_PICTURE_SIZE, layoutPixels } from './layoutDrawing';
import { LineBatch, logLines } from './editorLog';
import { editorGone, editorReady, type TextureAsk } from './editors';
import { probeTexture } from './modelTexture';
import { setTextured, type TexturedObject } from './sceneTabs';
import { showLayers, textureModel, TEXTURE_PHASE_TEXT, type TexturePhase } from './texturing';

// One log for every open model; what waits goes out when the page is left.
const editorLog = new LineBatch(async (lines) => postThreeDLines(lines));
window.addEventListener('pagehide', () => editorLog.flush());

const ENGINE_NAMES: Record<'atlas' | 'uv', string> = { atlas: 'the atlas', uv: 'the UV engine' };

type Engine = 'atlas' | 'uv';

type Phase = UnwrapPhase | 'unfolding';

const PHASE_TEXT: Record<Phase, string> = {
  unfolding: 'Unfolding with the UV engine…',
  starting: 'Starting the unwrapper…',
  islands: 'Cutting the surface into islands…',
  packing: 'Packing the islands…',
  reading: 'Reading the layout…',
};

type Opened = { state: 'opening' } | { state: 'failed'; error: string } | { state: 'ready'; facts: ModelFacts };

/** The unwrap on show: just made (not saved yet) or read from the file beside the model. */
interface Shown {
  unwrap: Unwrap;
  file: Uint8Array | null;
  slivers: number;
  saved: boolean;
  changed: number[];
  /** the UV engine's measures, averaged over the shapes it laid out */
  measures?: { stretch: number; coverage: number };
}

type Work = { kind: 'idle' } | { kind: 'unwrapping'; phase: Phase } | { kind: 'texturing'; phase: TexturePhase } | { kind: 'saving' } | { kind: 'picturing' } | { kind: 'reading' };

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

const SIDE_NAMES: Record<string, string> = { front: 'Front', back: 'Back', left: 'Left', right: 'Right' };
const layerName = (side: string) => `${SIDE_NAMES[side] ?? side} layer`;

export function ModelEditor({ tab, source, textured, onClose }: { tab: string; source: ModelSource; textured: { address: string; record: TexturedObject } | null; onClose: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<ModelView | null>(null);
  const stop = useRef<AbortController | null>(null);
  const texturing = useRef(false);
  const [opened, setOpened] = useState<Opened>({ state: 'opening' });
  const [engine, setEngine] = useState<Engine>('atlas');
  const [work, setWork] = useState<Work>({ kind: 'idle' });
  const [shown, setShown] = useState<Shown | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [checker, setChecker] = useState(true);
  const [record, setRecord] = useState<TexturedObject | null>(textured?.record ?? null);
  const root = useRef<HTMLDivElement>(null);
  const name = modelName(source);
  // the model as the log names it: where it lives and its path there
  const logName = source.from === 'library' ? `library model ${source.name}` : `project file ${source.path}`;

  /** Reads the unwrap beside the model; `quiet` leaves a missing file unsaid (on opening the model). */
  const openSaved = async (facts: ModelFacts, quiet: boolean, signal?: AbortSignal) => {
    setProblem(null);
    setNote(null);
    let bytes: ArrayBuffer;
    try {
      bytes = await readBytes(unwrapAddress(source), signal);
    } catch (e) {
      if (signal?.aborted) return;
      if (e instanceof ApiError && e.status === 404) {
        if (!quiet) setProblem(`There is no saved unwrap beside ${name} yet.`);
      } else setProblem(`Could not read the saved unwrap: ${failureText(e)}`);
      return;
    }
    if (signal?.aborted) return;
    const read = readUnwrapFile(new Uint8Array(bytes));
    if ('error' in read) {
      setProblem(read.error);
      return;
    }
    const changed = changedShapes(facts.shapes, read.unwrap);
    if (changed.length) editorLog.add(logLines.noLongerFits(logName, changed));
    setShown({ unwrap: read.unwrap, file: null, slivers: 0, saved: true, changed });
    if (!quiet) setNote(`Opened ${unwrapFileName(source)}.`);
  };

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const model = new ModelView(el);
    view.current = model;
    const controller = new AbortController();
    (async () => {
      try {
        const began = performance.now();
        const bytes = await readBytes(textured?.address ?? modelAddress(source), controller.signal);
        const facts = await model.open(bytes, (file) => api.url(resourceAddress(source, file)));
        if (controller.signal.aborted) return;
        const vertices = facts.shapes.reduce((sum, s) => sum + s.source, 0);
        editorLog.add(logLines.opened(logName, { shapes: facts.shapes.length, vertices, triangles: facts.triangles }, performance.now() - began));
        setOpened({ state: 'ready', facts });
        editorReady(tab, {
          handle: {
            texture: (ask) => texture(facts, ask),
            probe: () => {
              const parts = model.parts();
              return parts && probeTexture(parts);
            },
          },
        });
        // the unwrap beside the model is of the model as it came, not of its textured copy
        if (!textured) await openSaved(facts, true, controller.signal);
      } catch (e) {
        if (!controller.signal.aborted) {
          setOpened({ state: 'failed', error: failureText(e) });
          editorReady(tab, { failed: failureText(e) });
        }
      }
    })();
    return () => {
      editorGone(tab);
      controller.abort();
      stop.current?.abort();
      model.dispose();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the model is loaded again only when another model is opened
  }, [source.from, source.from === 'library' ? source.name : source.path]);

  useEffect(() => {
    view.current?.showUnwrap(shown && checker ? shown.unwrap : null);
  }, [shown, checker, opened.state]);

  /** Lays the pictures on the model; the tab's scene keeps the textured copy. */
  const texture = async (facts: ModelFacts, ask: TextureAsk) => {
    if (texturing.current) throw new Error(`${name} is being textured already: wait for that to finish.`);
    if (stop.current) throw new Error(`${name} is being unwrapped in the 3D editor: try again when the unwrap is done.`);
    // the work sees the model's own surface, not the checker standing in for it
    view.current?.showUnwrap(null);
    const parts = view.current?.parts();
    if (!parts) throw new Error(`${name} is no longer open in the 3D editor.`);
    texturing.current = true;
    setProblem(null);
    setNote(null);
    setShown(null);
    setWork({ kind: 'texturing', phase: 'reading' });
    try {
      const done = await textureModel(parts, facts.shapes, ask, (phase) => setWork({ kind: 'texturing', phase }));
      view.current?.redraw();
      setTextured(tab, done.textured);
      setRecord(done.textured);
      const laid = plural(ask.pictures.length, 'picture');
      setNote(done.unwrapped ? `Unwrapped ${name} and laid ${laid} on it.` : `Laid ${laid} on ${name}.`);
      return { unwrapped: done.unwrapped };
    } catch (e) {
      setProblem(`Could not texture ${name}: ${failureText(e)}`);
      throw e;
    } finally {
      texturing.current = false;
      setWork({ kind: 'idle' });
    }
  };

  /** Shows or hides one picture's layer: the texture is blended again and the scene keeps it. */
  const toggleLayer = async (at: number) => {
    const parts = view.current?.parts();
    if (!record || !parts || texturing.current) return;
    texturing.current = true;
    setProblem(null);
    setNote(null);
    view.current?.showUnwrap(null);
    setChecker(false);
    try {
      const next = await showLayers(
        parts,
        record,
        record.layers.map((l, i) => (i === at ? !l.visible : l.visible)),
        (phase) => setWork({ kind: 'texturing', phase }),
      );
      view.current?.redraw();
      setTextured(tab, next);
      setRecord(next);
    } catch (e) {
      setProblem(`Could not blend the texture again: ${failureText(e)}`);
    } finally {
      texturing.current = false;
      setWork({ kind: 'idle' });
    }
  };

  const unwrap = async () => {
    if (opened.state !== 'ready') return;
    setProblem(null);
    setNote(null);
    const controller = new AbortController();
    stop.current = controller;
    setWork({ kind: 'unwrapping', phase: engine === 'atlas' ? 'starting' : 'unfolding' });
    const plan = planUnwrap(opened.facts.shapes, shown?.saved && shown.changed.length ? shown.unwrap : null);
    const began = performance.now();
    try {
      let made: Shown;
      if (engine === 'atlas') {
        const result = await unwrapWithAtlas(plan, { signal: controller.signal, onPhase: (phase) => setWork({ kind: 'unwrapping', phase }) });
        made = { unwrap: result.unwrap, file: result.file, slivers: result.slivers, saved: false, changed: [] };
      } else {
        const layouts = await unwrapWithUvEngine(plan.meshes.map(uvEnginePart), { signal: controller.signal });
        const result = unwrapFromUvEngine(plan.meshes, layouts, plan.kept);
        const mean = (pick: (l: (typeof layouts)[number]) => number) => layouts.reduce((sum, l) => sum + pick(l), 0) / layouts.length;
        made = { unwrap: result.unwrap, file: result.file, slivers: 0, saved: false, changed: [], measures: { stretch: mean((l) => l.stretch), coverage: mean((l) => l.coverage) } };
      }
      setShown(made);
      editorLog.add(logLines.unwrapped(logName, ENGINE_NAMES[engine], { islands: made.unwrap.islands, slivers: made.slivers }, performance.now() - began));
      if (plan.kept.length) setNote(`Laid out ${plural(plan.meshes.length, 'changed shape')} again; kept ${plural(plan.kept.length, 'shape')} as saved.`);
    } catch (e) {
      setProblem(failureText(e));
      editorLog.add(logLines.unwrapFailed(logName, ENGINE_NAMES[engine], failureText(e)));
    } finally {
      if (stop.current === controller) stop.current = null;
      setWork({ kind: 'idle' });
    }
  };

  const save = async () => {
    if (!shown?.file) return;
    setProblem(null);
    setNote(null);
    setWork({ kind: 'saving' });
    try {
      await api.put(unwrapAddress(source), new Blob([shown.file as Uint8Array<ArrayBuffer>], { type: 'application/octet-stream' }), { timeoutMs: 60_000 });
      setShown({ ...shown, saved: true });
      setNote(`Saved as ${unwrapFileName(source)}.`);
    } catch (e) {
      setProblem(`Could not save the unwrap: ${failureText(e)}`);
    } finally {
      setWork({ kind: 'idle' });
    }
  };

  /** The layout as the panel draws it, a PNG beside the model. */
  const savePicture = async () => {
    if (!shown) return;
    setProblem(null);
    setNote(null);
    setWork({ kind: 'picturing' });
    try {
      const shownCanvas = root.current?.querySelector('.uv-layout');
      const pixels = layoutPixels(shown.unwrap, shownCanvas ? layoutGrid(shownCanvas) : '#2a2a2a');
      const png = await encodePngOffThread(LAYOUT_PICTURE_SIZE, LAYOUT_PICTURE_SIZE, pixels);
      await api.put(layoutPictureAddress(source), new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' }), { timeoutMs: 60_000 });
      setNote(`Saved the layout picture as ${layoutPictureName(source)}.`);
    } catch (e) {
      setProblem(`Could not save the layout picture: ${failureText(e)}`);
    } finally {
      setWork({ kind: 'idle' });
    }
  };

  const reopen = async () => {
    if (opened.state !== 'ready') return;
    setWork({ kind: 'reading' });
    try {
      await openSaved(opened.facts, false);
    } catch (e) {
      // whatever the file did, the editor stays and says so
      setProblem(`Could not open the saved unwrap: ${failureText(e)}`);
    } finally {
      setWork({ kind: 'idle' });
    }
  };

  const ready = opened.state === 'ready';
  const busy = work.kind !== 'idle';
  const facts = ready ? opened.facts : null;
  return (
    <div className="three-editor" aria-label={`Model ${name}`} role="region" ref={root}>
      <header className="three-editor-head">
        <div className="three-editor-title">
          <span className="studio-name">{name}</span>
          <span className="studio-meta">
            {source.from === 'library' ? 'Library model' : 'Project file'}
            {facts && ` · ${plural(facts.shapes.length, 'shape')} · ${plural(facts.triangles, 'triangle')}`}
          </span>
        </div>
        <button type="button" className="studio-button" onClick={onClose}>
          <X size={14} strokeWidth={1.6} aria-hidden="true" />
          Close model
        </button>
      </header>
      <div className="three-editor-body">
        <div className="three-viewport" ref={host}>
          {opened.state === 'opening' && (
            <div className="studio-state three-overlay" role="status">
              <LoaderCircle className="studio-spin" size={18} strokeWidth={1.5} aria-hidden="true" />
              <span>Opening {name}…</span>
            </div>
          )}
          {opened.state === 'failed' && (
            <div className="studio-state studio-failed three-overlay" role="alert">
              <TriangleAlert size={18} strokeWidth={1.5} aria-hidden="true" />
              <span>
                Could not open {name}: {opened.error}
              </span>
            </div>
          )}
          {ready && facts!.shapes.length === 0 && <div className="studio-state three-overlay">This model has no meshes to show or unwrap.</div>}
        </div>
        <aside className="three-panel" aria-label="Unwrap">
          <h3>UV unwrap</h3>
          <fieldset className="three-engines" disabled={busy}>
            <legend>Engine</legend>
            <label className={engine === 'atlas' ? 'selected' : ''}>
              <input type="radio" name={`engine-${name}`} checked={engine === 'atlas'} onChange={() => setEngine('atlas')} />
              <span>
                Atlas
                <small>xatlas charts, packed tight</small>
              </span>
            </label>
            <label className={engine === 'uv' ? 'selected' : ''}>
              <input type="radio" name={`engine-${name}`} checked={engine === 'uv'} onChange={() => setEngine('uv')} />
              <span>
                UV engine
                <small>Conformal unfold, islands upright</small>
              </span>
            </label>
          </fieldset>
          <div className="three-actions">
            {work.kind === 'unwrapping' ? (
              <button type="button" className="studio-button" onClick={() => stop.current?.abort()}>
                <Square size={13} strokeWidth={1.8} aria-hidden="true" />
                Stop
              </button>
            ) : (
              <button type="button" className="studio-button three-primary" disabled={!ready || busy || facts!.shapes.length === 0} onClick={unwrap}>
                <Wand2 size={14} strokeWidth={1.6} aria-hidden="true" />
                Unwrap
              </button>
            )}
            <button type="button" className="studio-button" disabled={!ready || busy} onClick={reopen}>
              <FolderOpen size={14} strokeWidth={1.6} aria-hidden="true" />
              Open saved
            </button>
          </div>
          {(work.kind === 'unwrapping' || work.kind === 'texturing') && (
            <div className="three-progress" role="status">
              <LoaderCircle className="studio-spin" size={14} strokeWidth={1.6} aria-hidden="true" />
              {work.kind === 'unwrapping' ? PHASE_TEXT[work.phase] : TEXTURE_PHASE_TEXT[work.phase]}
            </div>
          )}
          {problem && (
            <div className="three-problem" role="alert">
              {problem}
            </div>
          )}
          {note && (
            <div className="three-note" role="status">
              {note}
            </div>
          )}
          {shown ? (
            <div className="three-result">
              <UvLayout unwrap={shown.unwrap} label={`UV layout of ${name}`} />
              <div className="three-facts">
                <strong>{plural(shown.unwrap.islands, 'island')}</strong>
                <span>{shown.saved ? (shown.file ? 'saved' : 'from the saved file') : 'not saved yet'}</span>
              </div>
              {shown.measures && (
                <p className="three-measures">
                  Stretch {shown.measures.stretch.toFixed(2)} · covers {Math.round(shown.measures.coverage * 100)}% of the square
                </p>
              )}
              {shown.slivers > 0 && (
                <p className="three-caution">
                  {plural(shown.slivers, 'sliver')}: {shown.slivers === 1 ? 'a triangle' : 'triangles'} too thin to lay out kept no room in the layout.
                </p>
              )}
              {shown.changed.length > 0 && (
                <p className="three-caution" role="alert">
                  The model has changed since this unwrap was saved ({shown.changed.length === 1 ? 'shape' : 'shapes'} {shown.changed.join(', ')}). Unwrap again to lay{' '}
                  {shown.changed.length === 1 ? 'it' : 'them'} out anew.
                </p>
              )}
              <label className="three-check">
                <input type="checkbox" checked={checker} onChange={(e) => setChecker(e.target.checked)} />
                Checker on the model
              </label>
              <div className="three-actions">
                <button type="button" className="studio-button" disabled={busy || !shown.file || shown.saved} onClick={save}>
                  <Save size={14} strokeWidth={1.6} aria-hidden="true" />
                  Save unwrap
                </button>
                <button type="button" className="studio-button" disabled={busy} onClick={savePicture} title={`A ${LAYOUT_PICTURE_SIZE} × ${LAYOUT_PICTURE_SIZE} PNG of the layout beside the model`}>
                  {work.kind === 'picturing' ? <LoaderCircle className="studio-spin" size={14} strokeWidth={1.6} aria-hidden="true" /> : <Image size={14} strokeWidth={1.6} aria-hidden="true" />}
                  Save layout picture
                </button>
              </div>
            </div>
          ) : (
            ready && work.kind === 'idle' && !problem && !record && <p className="three-hint">Unwrap lays the model's surface flat into islands for texturing; the layout shows here.</p>
          )}
          {record && (
            <section className="three-texture" aria-label="Texture from pictures">
              <h3>Texture</h3>
              <ul className="three-texture-layers" aria-label="Texture layers">
                {record.layers.map((l, i) => (
                  <li key={`${l.asset}:${i}`} className={l.visible ? '' : 'hidden-layer'}>
                    <button
                      type="button"
                      className="studio-icon-button studio-quiet"
                      disabled={busy || !ready}
                      aria-label={`${l.visible ? 'Hide' : 'Show'} ${layerName(l.side)}`}
                      aria-pressed={l.visible}
                      onClick={() => void toggleLayer(i)}
                    >
                      {l.visible ? <Eye size={13} aria-hidden="true" /> : <EyeOff size={13} aria-hidden="true" />}
                    </button>
                    <span className="studio-name">{SIDE_NAMES[l.side] ?? l.side}</span>
                    <span className="studio-meta" title={l.path}>
                      {l.path.split('/').pop()}
                      {l.from === 'name' ? ' · side from its name' : l.from === 'order' ? ' · side guessed' : ''}
                    </span>
                  </li>
                ))}
              </ul>
              <p className="three-measures">{record.base_tone ? 'What no picture sees takes the colour next to it.' : "What no picture sees keeps the model's own colour."}</p>
            </section>
          )}
        </aside>
      </div>
    </div>
  );
}
