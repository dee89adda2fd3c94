// The controller of one open model of the 3D editor: the model read and shown
// in its viewport, the unwrap (engine, progress, the layout, saving beside the
// model and opening the saved one again), and the texture laid on from
// pictures. ModelEditor.tsx draws what it holds.
import { useEffect, useRef, useState } from 'react';
import { ApiError, api } from '../../platform/http';
import { failureText } from '../../ui/load';
import { postThreeDLines } from '../../services/diagnostics';
import { appStore } from '../../services/app';
import { ModelView, type ModelFacts } from './modelView';
import { layoutPictureAddress, layoutPictureName, modelAddress, modelName, readBytes, readModelBytes, resourceAddress, unwrapAddress, unwrapFileName, type ModelSource } from './modelSource';
import { changedShapes, planUnwrap, unwrapFromUvEngine, uvEnginePart } from './unwrapPlan';
import { readUnwrapFile, type Unwrap } from './unwrapFile';
import { unwrapWithAtlas } from './atlasUnwrap';
import { unwrapWithUvEngine } from './uvEngine';
import { encodePngOffThread } from './pngOffThread';
import type { UnwrapPhase } from './unwrap';
import { layoutGrid } from './UvLayout';
import { LAYOUT_PICTURE_SIZE, layoutPixels } from './layoutDrawing';
import { LineBatch, logLines } from './editorLog';
import { editorGone, editorReady, type TextureAsk } from './editors';
import { probeTexture } from './modelTexture';
import { setTextured, type TexturedObject } from './sceneTabs';
import { showLayers, textureModel, type TexturePhase } from './texturing';
import { keepUnwrapChoice, readUnwrapChoice, type Engine } from './unwrapChoice';

// One log for every open model; what waits goes out when the page is left.
const editorLog = new LineBatch(async (lines) => postThreeDLines(lines));
window.addEventListener('pagehide', () => editorLog.flush());

// The open models (by tab) whose unwrap on show is not saved: the browser
// asks before a reload or a close would drop one.
const unsavedUnwraps = new Set<string>();
window.addEventListener('beforeunload', (event) => {
  if (unsavedUnwraps.size === 0) return;
  event.preventDefault();
  event.returnValue = '';
});

/** An unwrap made and not saved yet: one that is dropped when the model closes. */
export const unsavedUnwrap = (shown: Shown | null) => !!shown?.file && !shown.saved;

const ENGINE_NAMES: Record<'atlas' | 'uv', string> = { atlas: 'the atlas', uv: 'the UV engine' };

export type { Engine };

export type Phase = UnwrapPhase | 'unfolding';

type Opened = { state: 'opening' } | { state: 'failed'; error: string } | { state: 'ready'; facts: ModelFacts };

/** The unwrap on show: just made (not saved yet) or read from the file beside the model. */
export interface Shown {
  unwrap: Unwrap;
  file: Uint8Array | null;
  slivers: number;
  saved: boolean;
  changed: number[];
  /** the UV engine's measures, averaged over the shapes it laid out */
  measures?: { stretch: number; coverage: number };
}

export type Work = { kind: 'idle' } | { kind: 'unwrapping'; phase: Phase } | { kind: 'texturing'; phase: TexturePhase } | { kind: 'saving' } | { kind: 'picturing' } | { kind: 'reading' };

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function useModelEditor(tab: string, source: ModelSource, textured: { address: string; record: TexturedObject } | null) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<ModelView | null>(null);
  const stop = useRef<AbortController | null>(null);
  const texturing = useRef(false);
  const [opened, setOpened] = useState<Opened>({ state: 'opening' });
  const [engine, setEngine] = useState<Engine>(() => readUnwrapChoice(tab).engine);
  const [work, setWork] = useState<Work>({ kind: 'idle' });
  const [shown, setShown] = useState<Shown | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [checker, setChecker] = useState(() => readUnwrapChoice(tab).checker);
  const [record, setRecord] = useState<TexturedObject | null>(textured?.record ?? null);
  const root = useRef<HTMLDivElement>(null);
  const name = modelName(source);
  // the project the model was opened in: its reads (the model, a .gltf's side files, the pictures
  // laid on it) and what is written beside it name it, so a read or a save that reaches the server
  // once another window opened another project is refused there, never that project's file of the
  // path shown or written over
  const [openedIn] = useState(() => appStore.getState().project?.path);
  // the model as the log names it: where it lives and its path there
  const logName = source.from === 'library' ? `library model ${source.name}` : `project file ${source.path}`;

  /** Reads the unwrap beside the model; `quiet` leaves a missing file unsaid (on opening the model). */
  const openSaved = async (facts: ModelFacts, quiet: boolean, signal?: AbortSignal) => {
    setProblem(null);
    setNote(null);
    let bytes: ArrayBuffer;
    try {
      bytes = await readBytes(unwrapAddress(source, openedIn), signal);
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
        const bytes = await readModelBytes(textured?.address ?? modelAddress(source, openedIn), name, controller.signal);
        const facts = await model.open(bytes, (file) => api.url(resourceAddress(source, file, openedIn)));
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
        if (facts.lost.length && !controller.signal.aborted) setProblem((said) => [said, ...facts.lost].filter(Boolean).join(' '));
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
    if (!unsavedUnwrap(shown)) return;
    unsavedUnwraps.add(tab);
    return () => void unsavedUnwraps.delete(tab);
  }, [tab, shown]);

  useEffect(() => keepUnwrapChoice(tab, { engine, checker }), [tab, engine, checker]);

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
      const done = await textureModel(parts, facts.shapes, ask, (phase) => setWork({ kind: 'texturing', phase }), openedIn);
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
      await api.put(unwrapAddress(source, openedIn), new Blob([shown.file as Uint8Array<ArrayBuffer>], { type: 'application/octet-stream' }), { timeoutMs: 60_000 });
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
      await api.put(layoutPictureAddress(source, openedIn), new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' }), { timeoutMs: 60_000 });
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
  return {
    host,
    root,
    name,
    opened,
    ready,
    facts: ready ? opened.facts : null,
    busy: work.kind !== 'idle',
    work,
    engine,
    setEngine,
    shown,
    problem,
    note,
    checker,
    setChecker,
    record,
    unwrap,
    stopUnwrap: () => stop.current?.abort(),
    save,
    /** Whether the model may close: an unwrap not saved yet is dropped only when the user says so. */
    mayClose: () => !unsavedUnwrap(shown) || window.confirm(`The unwrap of ${name} is not saved yet. Close the model and drop it?`),
    savePicture,
    reopen,
    toggleLayer,
  };
}

export type ModelEditorController = ReturnType<typeof useModelEditor>;
