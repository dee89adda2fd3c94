// The Agent Composer surface: a flow of agents on a canvas, saved, opened,
// exported and autosaved through the desktop app, checked before a run, and
// the run shown on its output nodes.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { addEdge, applyEdgeChanges, applyNodeChanges, Background, Controls, ReactFlow, ReactFlowProvider, useReactFlow, type Connection, type EdgeChange, type NodeChange } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import './composer.css';
import { hasCore } from '../../platform/bridge';
import { COMPOSER_NEEDS_DESKTOP } from '../../platform/commands';
import { composer, startFlowRun, bridgedBindings, type FlowRun } from '../../services/composer';
import { account } from '../../platform/account';
import { memoryOn } from '../../services/privacy';
import { RemoteError } from '../../platform/remote';
import { appStore } from '../../services/app';
import {
  canvasToDocument,
  componentFor,
  DEFAULT_SIZES,
  DRAWN_KINDS,
  documentToCanvas,
  flowId,
  kindOf,
  readPalette,
  type CanvasEdge,
  type CanvasNode,
  type PaletteComponent,
  type PaletteGroup,
} from './document';
import { makeMemoryAgents, preRunCheck, type MadeRecord, type ModelInfo } from './checks';
import { closingError, type FlowEventMessage } from './runDisplay';
import { useRun } from './runStore';
import { NODE_TYPES, kindWord } from './nodes';
import { NodeEditor } from './NodeEditor';
import { createMemoryAgent } from '../../platform/api/remoteService';
import { runnerModels } from '../../platform/api/claude';
import { logOnce } from '../../services/failures';
import { clearRun, failRun, feedRunView, startRun, stopRunView } from './runStore';

const AUTOSAVE_MS = 800;
const SAVED_MS = 1500;

interface FlowSummary {
  id: string;
  name: string;
  description: string;
  updatedAt: string;
  valid: boolean;
  error: string | null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : 'Something went wrong';
}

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

async function createMemoryRecord(name: string, description: string): Promise<MadeRecord> {
  try {
    const made = await createMemoryAgent(name, description);
    if (typeof made?.id !== 'string' || !made.id) throw new Error('The memory agent was made without an id.');
    return { id: made.id };
  } catch (error) {
    if (error instanceof RemoteError && error.status === 409) return { taken: true };
    throw error;
  }
}

/** Which models see pictures, as far as the server's model list tells. */
async function knownModels(): Promise<Record<string, ModelInfo>> {
  try {
    const answer = await runnerModels();
    const out: Record<string, ModelInfo> = {};
    for (const m of answer?.models ?? []) {
      if (m.id && typeof m.vision === 'boolean') out[m.id] = { name: m.label || undefined, vision: m.vision };
    }
    return out;
  } catch (error) {
    // without the list the pre-run check knows no model's sight
    logOnce('composer: the model list was not read', error);
    return {};
  }
}

let nodeSerial = 0;

function Composer() {
  const flow = useReactFlow();
  const [palette, setPalette] = useState<PaletteGroup[] | null>(null);
  const [paletteError, setPaletteError] = useState<string | null>(null);
  const [flows, setFlows] = useState<FlowSummary[] | null>(null);
  const [nodes, setNodes] = useState<CanvasNode[]>([]);
  const [edges, setEdges] = useState<CanvasEdge[]>([]);
  const [name, setName] = useState('Untitled Flow');
  const [notice, setNotice] = useState<{ tone: 'error' | 'info'; text: string } | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  const [ready, setReady] = useState(false);
  const phase = useRun((v) => v.phase);
  const runError = useRun((v) => v.error);
  const runRef = useRef<FlowRun | null>(null);
  const lastAutosave = useRef<string | null>(null);
  const graph = useRef({ nodes, edges });
  graph.current = { nodes, edges };

  const loadPalette = useCallback(async () => {
    setPaletteError(null);
    setPalette(null);
    try {
      setPalette(readPalette(await composer.listComponents()));
    } catch (error) {
      setPaletteError(errorText(error));
    }
  }, []);

  const loadFlows = useCallback(async () => {
    try {
      const answer = await composer.listFlows();
      setFlows(Array.isArray(answer) ? answer : []);
    } catch (error) {
      setFlows([]);
      setNotice({ tone: 'error', text: `The flows could not be listed: ${errorText(error)}` });
    }
  }, []);

  const show = useCallback(
    (doc: unknown) => {
      const canvas = documentToCanvas(doc);
      setNodes(canvas.nodes);
      setEdges(canvas.edges);
      setName(canvas.name);
      clearRun();
      // once the library has measured the new nodes
      requestAnimationFrame(() => requestAnimationFrame(() => void flow.fitView({ padding: 0.15, duration: 200 })));
    },
    [flow],
  );

  useEffect(() => {
    let live = true;
    void loadPalette();
    void loadFlows();
    (async () => {
      try {
        const doc = await composer.getAutosave();
        if (live && doc && graph.current.nodes.length === 0) show(doc);
      } catch (error) {
        console.warn('the autosaved flow could not be read:', errorText(error));
      } finally {
        if (live) setReady(true);
      }
    })();
    return () => {
      live = false;
      runRef.current?.close();
    };
  }, [loadPalette, loadFlows, show]);

  const document = useMemo(() => (palette ? canvasToDocument({ name, nodes, edges, palette }) : null), [name, nodes, edges, palette]);

  // Autosave: after the canvas has been still for a moment, unless nothing changed.
  useEffect(() => {
    if (!ready || !palette) return;
    const doc = canvasToDocument({ name, nodes, edges, palette });
    const text = JSON.stringify(doc);
    if (lastAutosave.current === null) {
      lastAutosave.current = text;
      return;
    }
    if (text === lastAutosave.current) return;
    const timer = setTimeout(() => {
      composer.autosave(doc).then(
        () => {
          lastAutosave.current = text;
        },
        (error) => console.warn('the flow could not be autosaved; trying again at the next change:', errorText(error)),
      );
    }, AUTOSAVE_MS);
    return () => clearTimeout(timer);
    // name changes alone do not autosave: only the canvas's nodes and edges do
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nodes, edges, ready, palette]);

  const onNodesChange = useCallback((changes: NodeChange[]) => setNodes((ns) => applyNodeChanges(changes, ns as never) as unknown as CanvasNode[]), []);
  const onEdgesChange = useCallback((changes: EdgeChange[]) => setEdges((es) => applyEdgeChanges(changes, es as never) as unknown as CanvasEdge[]), []);
  const onConnect = useCallback(
    (connection: Connection) =>
      setEdges((es) => {
        const source = graph.current.nodes.find((n) => n.id === connection.source);
        const target = graph.current.nodes.find((n) => n.id === connection.target);
        const c = { ...connection };
        if (source && target && kindOf(source) === 'image_input' && kindOf(target) === 'agent' && !c.targetHandle) c.targetHandle = 'images';
        return addEdge({ ...c, id: `${c.source}-${c.target}-${es.length}` }, es as never) as unknown as CanvasEdge[];
      }),
    [],
  );

  const addComponent = useCallback(
    (component: PaletteComponent, position?: { x: number; y: number }) => {
      const kind = component.nodeType;
      const props: Record<string, unknown> = {};
      for (const p of component.properties) if (p.default !== undefined) props[p.key] = p.default;
      const id = `${kind}-${Date.now().toString(36)}${(nodeSerial++).toString(36)}`;
      const at = position ?? flow.screenToFlowPosition({ x: window.innerWidth / 2, y: window.innerHeight / 2 });
      const node: CanvasNode = {
        id,
        position: at,
        data: { label: component.name, kind, props, ...(component.toolId ? { toolId: component.toolId } : {}) },
        ...(DRAWN_KINDS.includes(kind) ? { type: kind } : {}),
        ...(DEFAULT_SIZES[kind] ?? {}),
      };
      setNodes((ns) => [...ns.map((n) => ({ ...n, selected: false })), { ...node, selected: true }]);
    },
    [flow],
  );

  const onDrop = useCallback(
    (event: DragEvent) => {
      event.preventDefault();
      const key = event.dataTransfer.getData('application/x-quorvane-component');
      const component = palette?.flatMap((g) => g.components).find((c) => `${c.nodeType}:${c.toolId ?? ''}:${c.name}` === key);
      if (component) addComponent(component, flow.screenToFlowPosition({ x: event.clientX, y: event.clientY }));
    },
    [palette, addComponent, flow],
  );

  const selected = nodes.find((n) => n.selected) ?? null;
  const updateNode = useCallback((id: string, patch: { label?: string; props?: Record<string, unknown> }) => {
    setNodes((ns) =>
      ns.map((n) =>
        n.id === id ? { ...n, data: { ...n.data, ...(patch.label !== undefined ? { label: patch.label } : {}), ...(patch.props ? { props: patch.props } : {}), checkError: undefined } } : n,
      ),
    );
  }, []);

  const markCheck = useCallback((nodeId?: string, text?: string) => {
    setNodes((ns) => ns.map((n) => (n.id === nodeId ? { ...n, data: { ...n.data, checkError: text } } : n.data.checkError ? { ...n, data: { ...n.data, checkError: undefined } } : n)));
  }, []);

  /** Makes the memory agents that are still "new" and answers the nodes that hold their ids. */
  const withMemoryAgents = useCallback(async (): Promise<CanvasNode[]> => {
    const current = graph.current.nodes;
    if (!current.some((n) => kindOf(n) === 'agent' && n.data.props?.memoryAgent === 'new')) return current;
    const made = await makeMemoryAgents(current, name, createMemoryRecord);
    setNodes(made);
    return made;
  }, [name]);

  const save = useCallback(async () => {
    if (!palette) return;
    setBusy(true);
    setNotice(null);
    try {
      const made = await withMemoryAgents();
      const doc = canvasToDocument({ name, nodes: made, edges: graph.current.edges, palette });
      await composer.saveFlow(doc.id, doc);
      setSaved(true);
      setTimeout(() => setSaved(false), SAVED_MS);
      void loadFlows();
    } catch (error) {
      setNotice({ tone: 'error', text: `The flow was not saved: ${errorText(error)}` });
    } finally {
      setBusy(false);
    }
  }, [palette, name, withMemoryAgents, loadFlows]);

  const open = useCallback(
    async (id: string) => {
      if (!id) return;
      setNotice(null);
      try {
        show(await composer.getFlow(id));
      } catch (error) {
        setNotice({ tone: 'error', text: `The flow could not be opened: ${errorText(error)}` });
      }
    },
    [show],
  );

  const remove = useCallback(async () => {
    const id = flowId(name);
    if (!flows?.some((f) => f.id === id)) return;
    if (!window.confirm(`Delete the flow "${name}"? Its file is removed.`)) return;
    try {
      await composer.deleteFlow(id);
      void loadFlows();
      setNotice({ tone: 'info', text: `Deleted "${name}".` });
    } catch (error) {
      setNotice({ tone: 'error', text: `The flow was not deleted: ${errorText(error)}` });
    }
  }, [name, flows, loadFlows]);

  const exportFlow = useCallback(() => {
    if (!document) return;
    const blob = new Blob([JSON.stringify(document, null, 2)], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    const a = window.document.createElement('a');
    a.href = url;
    a.download = `${document.id}.json`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }, [document]);

  const fresh = useCallback(() => {
    setNodes([]);
    setEdges([]);
    setName('Untitled Flow');
    setNotice(null);
    clearRun();
  }, []);

  const run = useCallback(async () => {
    if (!palette) return;
    setNotice(null);
    const signedIn = !!(await account.ensureToken().catch(() => null));
    const models = await knownModels();
    const failure = preRunCheck({ nodes: graph.current.nodes, edges: graph.current.edges, models, memoryOn: memoryOn(), signedIn });
    markCheck(failure?.nodeId, failure?.text);
    if (failure) {
      setNotice({ tone: 'error', text: failure.text });
      return;
    }
    startRun();
    try {
      const made = await withMemoryAgents();
      const runNodes = made;
      const runEdges = graph.current.edges;
      const doc = canvasToDocument({ name, nodes: runNodes, edges: runEdges, palette });
      const agents = runNodes.filter((n) => kindOf(n) === 'agent');
      const trigger = runNodes.find((n) => kindOf(n) === 'message_trigger')!;
      const project = appStore.getState().project?.path ?? null;
      const token = account.token();
      const bridged = await bridgedBindings(agents.map((a) => String(a.data.props?.modelId ?? '')).filter(Boolean));
      const withMemory = agents.some((a) => typeof a.data.props?.memoryAgent === 'string' && a.data.props.memoryAgent && a.data.props.memoryAgent !== 'none');
      const handle = startFlowRun({
        definition: doc,
        input: String(trigger.data.props?.message ?? ''),
        workspaceRoot: project,
        ...(withMemory && token ? { memory: { token, projectPath: project ?? '' } } : {}),
        bridged,
        onEvent: (raw) => {
          let message: FlowEventMessage;
          try {
            message = (typeof raw === 'string' ? JSON.parse(raw) : raw) as FlowEventMessage;
          } catch {
            return;
          }
          if (!message || typeof message.type !== 'string') return;
          feedRunView(message, runNodes, runEdges);
          if (closingError(message) !== undefined) handle.run.close();
        },
      });
      runRef.current = handle.run;
      await handle.started;
    } catch (error) {
      runRef.current?.close();
      failRun(errorText(error) || 'Flow run failed');
    }
  }, [palette, name, markCheck, withMemoryAgents]);

  const stop = useCallback(() => {
    const current = runRef.current;
    if (!current) return;
    current.stop();
    if (current.runId !== null) {
      current.close();
      stopRunView();
    }
  }, []);

  const running = phase === 'starting' || phase === 'running';
  const canvasEmpty = nodes.length === 0;
  const existing = flows?.some((f) => f.id === flowId(name)) ?? false;

  return (
    <div className="composer" data-testid="composer">
      <header className="composer-toolbar">
        <input className="composer-name" aria-label="Flow name" value={name} onChange={(e) => setName(e.target.value)} spellCheck={false} />
        <select aria-label="Open a flow" value="" onChange={(e) => void open(e.target.value)} disabled={!flows}>
          <option value="">{flows === null ? 'Loading flows…' : flows.length ? 'Open…' : 'No saved flows'}</option>
          {flows?.map((f) => (
            <option key={f.id} value={f.id} title={f.valid ? f.description : (f.error ?? '')}>
              {f.valid ? f.name : `${f.name} (draft)`}
            </option>
          ))}
        </select>
        <button type="button" onClick={fresh}>
          New
        </button>
        <button type="button" onClick={() => void save()} disabled={busy || !palette}>
          {saved ? 'saved' : 'Save'}
        </button>
        <button type="button" onClick={exportFlow} disabled={!document}>
          Export
        </button>
        <button type="button" onClick={() => void remove()} disabled={!existing}>
          Delete
        </button>
        <span className="composer-spacer" />
        <RunStatus />
        {running ? (
          <button type="button" className="composer-stop" onClick={stop}>
            Stop
          </button>
        ) : (
          <button type="button" className="composer-run" onClick={() => void run()} disabled={!palette}>
            Run
          </button>
        )}
      </header>
      {(notice || (phase === 'failed' && runError)) && (
        <div className={`composer-notice is-${notice?.tone ?? 'error'}`} role={notice?.tone === 'info' ? 'status' : 'alert'}>
          {notice?.text ?? runError}
          {notice && (
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>
              ×
            </button>
          )}
        </div>
      )}
      <div className="composer-body">
        <aside className="composer-palette" aria-label="Components">
          {palette === null && !paletteError && <div className="composer-muted">Loading components…</div>}
          {paletteError && (
            <div className="composer-failed" role="alert">
              <p>The components could not be loaded: {paletteError}</p>
              <button type="button" onClick={() => void loadPalette()}>
                Try again
              </button>
            </div>
          )}
          {palette?.length === 0 && <div className="composer-muted">The desktop app offers no components.</div>}
          {palette?.map((group) => (
            <section key={group.title}>
              <h3>{group.title}</h3>
              {group.components.map((c) => (
                <button
                  type="button"
                  key={`${c.nodeType}:${c.toolId ?? ''}:${c.name}`}
                  className="composer-component"
                  draggable
                  onDragStart={(e) => e.dataTransfer.setData('application/x-quorvane-component', `${c.nodeType}:${c.toolId ?? ''}:${c.name}`)}
                  onClick={() => addComponent(c)}
                  title={`Add ${c.name}`}
                >
                  <span>{c.name}</span>
                  <small>{kindWord(c.nodeType)}</small>
                </button>
              ))}
            </section>
          ))}
        </aside>
        <main className="composer-canvas" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
          <ReactFlow
            nodes={nodes as never}
            edges={edges as never}
            nodeTypes={NODE_TYPES}
            onNodesChange={onNodesChange}
            onEdgesChange={onEdgesChange}
            onConnect={onConnect}
            fitView
            minZoom={0.2}
            proOptions={{ hideAttribution: true }}
            deleteKeyCode={['Delete', 'Backspace']}
          >
            <Background gap={20} size={1} />
            <Controls showInteractive={false} />
          </ReactFlow>
          {ready && canvasEmpty && (
            <div className="composer-empty">
              <h2>An empty flow</h2>
              <p>Add a Message Trigger, an agent and an output from the components on the left, then wire them together.</p>
            </div>
          )}
        </main>
        {selected && palette && <NodeEditor key={selected.id} node={selected} component={componentFor(palette, selected)} nodes={nodes} onChange={(patch) => updateNode(selected.id, patch)} />}
      </div>
    </div>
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
