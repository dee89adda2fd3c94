// The Agent Composer surface: a flow of agents on a canvas, saved, opened,
// exported and autosaved through the desktop app, checked before a run, and
// the run shown on its output nodes. The controller (useComposer) holds the
// state and the calls; these are its views.
import { Background, Controls, ReactFlow, ReactFlowProvider } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import './composer.css';
import { hasCore } from '../../platform/bridge';
import { COMPOSER_NEEDS_DESKTOP } from '../../platform/commands';
import { componentFor } from './document';
import { useRun } from './runStore';
import { NODE_TYPES, kindWord } from './nodes';
import { NodeEditor } from './NodeEditor';
import { componentKey, useComposer, type ComposerController } from './useComposer';

/** The composer in the desktop app; in a browser tab it says where to go instead. */
export function ComposerSurface() {
  if (!hasCore()) {
    return (
      <div className="composer-absent" role="status">
        <h2>Agent Composer</h2>
        <p>{COMPOSER_NEEDS_DESKTOP}</p>
      </div>
    );
  }
  return (
    <ReactFlowProvider>
      <Composer />
    </ReactFlowProvider>
  );
}

function Composer() {
  const c = useComposer();
  return (
    <div className="composer" data-testid="composer">
      <Toolbar c={c} />
      {(c.notice || (c.phase === 'failed' && c.runError)) && (
        <div className={`composer-notice is-${c.notice?.tone ?? 'error'}`} role={c.notice?.tone === 'info' ? 'status' : 'alert'}>
          {c.notice?.text ?? c.runError}
          {c.notice && (
            <button type="button" aria-label="Dismiss" onClick={c.dismissNotice}>
              ×
            </button>
          )}
        </div>
      )}
      <div className="composer-body">
        <Palette c={c} />
        <main className="composer-canvas" onDragOver={(e) => e.preventDefault()} onDrop={c.onDrop}>
          <ReactFlow
            nodes={c.nodes as never}
            edges={c.edges as never}
            nodeTypes={NODE_TYPES}
            onNodesChange={c.onNodesChange}
            onEdgesChange={c.onEdgesChange}
            onConnect={c.onConnect}
            fitView
            minZoom={0.2}
            proOptions={{ hideAttribution: true }}
            deleteKeyCode={['Delete', 'Backspace']}
          >
            <Background gap={20} size={1} />
            <Controls showInteractive={false} />
          </ReactFlow>
          {c.ready && c.nodes.length === 0 && (
            <div className="composer-empty">
              <h2>An empty flow</h2>
              <p>Add a Message Trigger, an agent and an output from the components on the left, then wire them together.</p>
            </div>
          )}
        </main>
        {c.selected && c.palette && (
          <NodeEditor key={c.selected.id} node={c.selected} component={componentFor(c.palette, c.selected)} nodes={c.nodes} onChange={(patch) => c.updateNode(c.selected!.id, patch)} />
        )}
      </div>
    </div>
  );
}

function Toolbar({ c }: { c: ComposerController }) {
  const { flows } = c;
  return (
    <header className="composer-toolbar">
      <input className="composer-name" aria-label="Flow name" value={c.name} onChange={(e) => c.setName(e.target.value)} spellCheck={false} />
      <select aria-label="Open a flow" value="" onChange={(e) => void c.open(e.target.value)} disabled={!flows}>
        <option value="">{flows === null ? 'Loading flows…' : flows.length ? 'Open…' : 'No saved flows'}</option>
        {flows?.map((f) => (
          <option key={f.id} value={f.id} title={f.valid ? f.description : (f.error ?? '')}>
            {f.valid ? f.name : `${f.name} (draft)`}
          </option>
        ))}
      </select>
      <button type="button" onClick={c.fresh}>
        New
      </button>
      <button type="button" onClick={() => void c.save()} disabled={c.busy || !c.palette}>
        {c.saved ? 'saved' : 'Save'}
      </button>
      <button type="button" onClick={c.exportFlow} disabled={!c.document}>
        Export
      </button>
      <button type="button" onClick={() => void c.remove()} disabled={!c.existing}>
        Delete
      </button>
      <span className="composer-spacer" />
      <RunStatus />
      {c.running ? (
        <button type="button" className="composer-stop" onClick={c.stop}>
          Stop
        </button>
      ) : (
        <button type="button" className="composer-run" onClick={() => void c.run()} disabled={!c.palette}>
          Run
        </button>
      )}
    </header>
  );
}

function Palette({ c }: { c: ComposerController }) {
  const { palette, paletteError } = c;
  return (
    <aside className="composer-palette" aria-label="Components">
      {palette === null && !paletteError && <div className="composer-muted">Loading components…</div>}
      {paletteError && (
        <div className="composer-failed" role="alert">
          <p>The components could not be loaded: {paletteError}</p>
          <button type="button" onClick={c.reloadPalette}>
            Try again
          </button>
        </div>
      )}
      {palette?.length === 0 && <div className="composer-muted">The desktop app offers no components.</div>}
      {palette?.map((group) => (
        <section key={group.title}>
          <h3>{group.title}</h3>
          {group.components.map((component) => (
            <button
              type="button"
              key={componentKey(component)}
              className="composer-component"
              draggable
              onDragStart={(e) => e.dataTransfer.setData('application/x-quorvane-component', componentKey(component))}
              onClick={() => c.addComponent(component)}
              title={`Add ${component.name}`}
            >
              <span>{component.name}</span>
              <small>{kindWord(component.nodeType)}</small>
            </button>
          ))}
        </section>
      ))}
    </aside>
  );
}

function RunStatus() {
  const phase = useRun((v) => v.phase);
  const words: Record<string, string> = { idle: '', starting: 'Starting…', running: 'Running…', done: 'Run finished', failed: 'Run failed', stopped: 'Stopped' };
  return words[phase] ? (
    <span className={`composer-run-status is-${phase}`} role="status">
      {words[phase]}
    </span>
  ) : null;
}
