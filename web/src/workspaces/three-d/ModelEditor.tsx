// One open model of the 3D editor: the viewport with orbit controls, the
// unwrap panel (engine, progress, islands, the flat layout, saving beside the
// model and opening the saved unwrap again) and the texture laid on from
// pictures. A textured model opens from its scene's own copy. The controller
// (useModelEditor) holds the state and the work; these are its views.
import { Eye, EyeOff, FolderOpen, Image, LoaderCircle, Save, Square, TriangleAlert, Wand2, X } from 'lucide-react';
import type { ModelSource } from './modelSource';
import { UvLayout } from './UvLayout';
import { LAYOUT_PICTURE_SIZE } from './layoutDrawing';
import type { TexturedObject } from './sceneTabs';
import { TEXTURE_PHASE_TEXT } from './texturing';
import { plural, useModelEditor, type ModelEditorController, type Phase, type Shown } from './useModelEditor';

const PHASE_TEXT: Record<Phase, string> = {
  unfolding: 'Unfolding with the UV engine…',
  starting: 'Starting the unwrapper…',
  islands: 'Cutting the surface into islands…',
  packing: 'Packing the islands…',
  reading: 'Reading the layout…',
};

const SIDE_NAMES: Record<string, string> = { front: 'Front', back: 'Back', left: 'Left', right: 'Right' };
const layerName = (side: string) => `${SIDE_NAMES[side] ?? side} layer`;

export function ModelEditor({ tab, source, textured, onClose }: { tab: string; source: ModelSource; textured: { address: string; record: TexturedObject } | null; onClose: () => void }) {
  const m = useModelEditor(tab, source, textured);
  const { name, opened, ready, facts } = m;
  return (
    <div className="three-editor" aria-label={`Model ${name}`} role="region" ref={m.root}>
      <header className="three-editor-head">
        <div className="three-editor-title">
          <span className="studio-name">{name}</span>
          <span className="studio-meta">
            {source.from === 'library' ? 'Library model' : 'Project file'}
            {facts && ` · ${plural(facts.shapes.length, 'shape')} · ${plural(facts.triangles, 'triangle')}`}
          </span>
        </div>
        <button type="button" className="studio-button" onClick={() => m.mayClose() && onClose()}>
          <X size={14} strokeWidth={1.6} aria-hidden="true" />
          Close model
        </button>
      </header>
      <div className="three-editor-body">
        <div className="three-viewport" ref={m.host}>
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
          <UnwrapControls m={m} />
          {m.shown ? (
            <UnwrapResult m={m} shown={m.shown} />
          ) : (
            ready && m.work.kind === 'idle' && !m.problem && !m.record && <p className="three-hint">Unwrap lays the model's surface flat into islands for texturing; the layout shows here.</p>
          )}
          {m.record && <TextureLayers m={m} record={m.record} />}
        </aside>
      </div>
    </div>
  );
}

/** The engine, Unwrap or Stop, Open saved, the progress and what the last action said. */
function UnwrapControls({ m }: { m: ModelEditorController }) {
  const { name, busy, engine, setEngine, work, ready, facts, problem, note } = m;
  return (
    <>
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
          <button type="button" className="studio-button" onClick={m.stopUnwrap}>
            <Square size={13} strokeWidth={1.8} aria-hidden="true" />
            Stop
          </button>
        ) : (
          <button type="button" className="studio-button three-primary" disabled={!ready || busy || facts!.shapes.length === 0} onClick={m.unwrap}>
            <Wand2 size={14} strokeWidth={1.6} aria-hidden="true" />
            Unwrap
          </button>
        )}
        <button type="button" className="studio-button" disabled={!ready || busy} onClick={m.reopen}>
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
    </>
  );
}

function UnwrapResult({ m, shown }: { m: ModelEditorController; shown: Shown }) {
  const { name, busy, work, checker, setChecker } = m;
  return (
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
        <button type="button" className="studio-button" disabled={busy || !shown.file || shown.saved} onClick={m.save}>
          <Save size={14} strokeWidth={1.6} aria-hidden="true" />
          Save unwrap
        </button>
        <button type="button" className="studio-button" disabled={busy} onClick={m.savePicture} title={`A ${LAYOUT_PICTURE_SIZE} × ${LAYOUT_PICTURE_SIZE} PNG of the layout beside the model`}>
          {work.kind === 'picturing' ? <LoaderCircle className="studio-spin" size={14} strokeWidth={1.6} aria-hidden="true" /> : <Image size={14} strokeWidth={1.6} aria-hidden="true" />}
          Save layout picture
        </button>
      </div>
    </div>
  );
}

function TextureLayers({ m, record }: { m: ModelEditorController; record: TexturedObject }) {
  const { busy, ready } = m;
  return (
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
              onClick={() => void m.toggleLayer(i)}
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
  );
}
