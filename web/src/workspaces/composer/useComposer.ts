// The Agent Composer's controller: the palette and the flow list read from
// the desktop app, the canvas (nodes, edges, the flow's name), the autosaved
// flow restored at start and written after each still moment, the file
// actions, and a run started from the canvas. The views only draw what it
// holds and call what it offers.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { addEdge, applyEdgeChanges, applyNodeChanges, useReactFlow, type Connection, type EdgeChange, type NodeChange } from '@xyflow/react';
import { composer, startFlowRun, bridgedBindings, type FlowRun } from '../../services/composer';
import { account } from '../../platform/account';
import { memoryOn } from '../../services/privacy';
import { RemoteError } from '../../platform/remote';
import { appStore } from '../../services/app';
import { loadedValue, useLoad } from '../../ui/load';
import { canvasToDocument, DEFAULT_SIZES, DRAWN_KINDS, documentToCanvas, flowId, kindOf, readPalette, storedText, type CanvasEdge, type CanvasNode, type PaletteComponent } from './document';
import { makeMemoryAgents, preRunCheck, wearsMemory, type MadeRecord, type ModelInfo } from './checks';
import { closingError, type FlowEventMessage } from './runDisplay';
import { clearRun, failRun, feedRunView, startRun, stopRunView, useRun } from './runStore';
import { createMemoryAgent } from '../../platform/api/remoteService';
import { runnerModels } from '../../platform/api/claude';
import { logOnce } from '../../services/failures';

const AUTOSAVE_MS = 800;
const SAVED_MS = 1500;

/** The key a palette entry is dragged and listed by. */
export const componentKey = (c: PaletteComponent) => `${c.nodeType}:${c.toolId ?? ''}:${c.name}`;

export type Notice = { tone: 'error' | 'info'; text: string };

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : 'Something went wrong';
}

/** A desktop call whose failure reads in the composer's words. */
const inWords = <T>(call: Promise<T>): Promise<T> => call.catch((error: unknown) => Promise.reject(new Error(errorText(error))));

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

type FlowSummary = Awaited<ReturnType<typeof composer.listFlows>>[number];
const NO_FLOWS: FlowSummary[] = [];

export function useComposer() {
  const flow = useReactFlow();
  const [paletteRead, reloadPalette] = useLoad(() => inWords(composer.listComponents()).then(readPalette), []);
  const [flowsRead, , rereadFlows] = useLoad(() => composer.listFlows().then((answer) => (Array.isArray(answer) ? answer : [])), [], { keep: true });
  const palette = loadedValue(paletteRead, null);
  const paletteError = paletteRead.state === 'failed' ? paletteRead.error : null;
  const flows = flowsRead.state === 'failed' ? NO_FLOWS : loadedValue(flowsRead, null);
  const [nodes, setNodes] = useState<CanvasNode[]>([]);
  const [edges, setEdges] = useState<CanvasEdge[]>([]);
  const [name, setName] = useState('Untitled Flow');
  // The file the canvas was opened from (or last saved to): it may be saved over.
  const openedId = useRef<string | null>(null);
  // That file as it was read then (null when the canvas came from elsewhere, the
  // autosave): a save asks first when another window has saved over it since.
  const openedCopy = useRef<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  const [ready, setReady] = useState(false);
  const phase = useRun((v) => v.phase);
  const runError = useRun((v) => v.error);
  const runRef = useRef<FlowRun | null>(null);
  // A run being readied (memory agents, bindings) before it is handed to the desktop.
  const readying = useRef<{ stopped: boolean } | null>(null);
  const lastAutosave = useRef<string | null>(null);
  const graph = useRef({ nodes, edges });
  graph.current = { nodes, edges };

  // Closing the composer stops its run: nobody could follow or stop it any more.
  useEffect(
    () => () => {
      if (readying.current) readying.current.stopped = true;
      runRef.current?.stop();
      runRef.current?.close();
    },
    [],
  );

  useEffect(() => {
    if (flowsRead.state === 'failed') setNotice({ tone: 'error', text: `The flows could not be listed: ${flowsRead.error}` });
  }, [flowsRead]);
  const loadFlows = useCallback(() => void rereadFlows(), [rereadFlows]);

  const show = useCallback(
    (doc: unknown) => {
      const canvas = documentToCanvas(doc);
      const stored = doc && typeof doc === 'object' ? (doc as { id?: unknown }).id : undefined;
      openedId.current = typeof stored === 'string' && stored ? stored : flowId(canvas.name);
      openedCopy.current = null;
      setNodes(canvas.nodes);
      setEdges(canvas.edges);
      setName(canvas.name);
      clearRun();
      // once the library has measured the new nodes
      requestAnimationFrame(() => requestAnimationFrame(() => void flow.fitView({ padding: 0.15, duration: 200 })));
    },
    [flow],
  );

  // The autosaved flow, once, unless the user has begun one meanwhile; autosaving waits for it.
  useEffect(() => {
    let live = true;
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
  }, [show]);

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
      const component = palette?.flatMap((g) => g.components).find((c) => componentKey(c) === key);
      if (component) addComponent(component, flow.screenToFlowPosition({ x: event.clientX, y: event.clientY }));
    },
    [palette, addComponent, flow],
  );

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
      // Names that differ only in case or punctuation share one file: a save never replaces
      // another flow's file unless the canvas came from it.
      const id = flowId(name);
      const other = id !== openedId.current ? flows?.find((f) => f.id === id) : undefined;
      if (other) {
        setNotice({ tone: 'error', text: `A flow named “${other.name}” is kept under the same file name (${id}); give this flow another name, or open that one to change it.` });
        return;
      }
      if (openedCopy.current !== null && id === openedId.current) {
        // gone since (deleted elsewhere): the save makes it again
        const now = await composer.getFlow(id).then(storedText, () => null);
        if (now !== null && now !== openedCopy.current && !window.confirm(`“${name}” was saved in another window since this canvas opened it. Replace that version with this canvas?`)) {
          setNotice({
            tone: 'error',
            text: 'Nothing was saved: the flow was changed in another window since it was opened. Open it again to see that version, or save this canvas under another name.',
          });
          return;
        }
      }
      const made = await withMemoryAgents();
      const doc = canvasToDocument({ name, nodes: made, edges: graph.current.edges, palette });
      await composer.saveFlow(doc.id, doc);
      openedId.current = doc.id;
      openedCopy.current = await composer.getFlow(doc.id).then(storedText, (error) => {
        logOnce('composer: the saved flow was not read back; the next save asks nothing', error);
        return null;
      });
      setSaved(true);
      setTimeout(() => setSaved(false), SAVED_MS);
      loadFlows();
    } catch (error) {
      setNotice({ tone: 'error', text: `The flow was not saved: ${errorText(error)}` });
    } finally {
      setBusy(false);
    }
  }, [palette, name, flows, withMemoryAgents, loadFlows]);

  const open = useCallback(
    async (id: string) => {
      if (!id) return;
      setNotice(null);
      try {
        const doc = await composer.getFlow(id);
        show(doc);
        openedCopy.current = storedText(doc);
      } catch (error) {
        setNotice({ tone: 'error', text: `The flow could not be opened: ${errorText(error)}` });
      }
    },
    [show],
  );

  const remove = useCallback(async () => {
    // The flow the canvas was opened from or last saved to: another flow whose
    // file name this canvas's name would give is never it.
    const id = openedId.current;
    if (!id || !flows?.some((f) => f.id === id)) return;
    if (!window.confirm(`Delete the flow "${name}"? Its file is removed.`)) return;
    try {
      await composer.deleteFlow(id);
      loadFlows();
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
    openedId.current = null;
    openedCopy.current = null;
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
    const asked = { stopped: false };
    readying.current = asked;
    try {
      const runNodes = await withMemoryAgents();
      const runEdges = graph.current.edges;
      const doc = canvasToDocument({ name, nodes: runNodes, edges: runEdges, palette });
      const agents = runNodes.filter((n) => kindOf(n) === 'agent');
      const trigger = runNodes.find((n) => kindOf(n) === 'message_trigger')!;
      const project = appStore.getState().project?.path ?? null;
      const token = account.token();
      const bridged = await bridgedBindings(agents.map((a) => String(a.data.props?.modelId ?? '')).filter(Boolean));
      const withMemory = agents.some(wearsMemory);
      // Stopped while it was being readied: nothing is started.
      if (asked.stopped) return;
      readying.current = null;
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
      // a run stopped while it started shows as stopped, whatever the start answered
      if (asked.stopped || runRef.current?.stopped) return;
      failRun(errorText(error) || 'Flow run failed');
    } finally {
      if (readying.current === asked) readying.current = null;
    }
  }, [palette, name, markCheck, withMemoryAgents]);

  const stop = useCallback(() => {
    const asked = readying.current;
    if (asked) {
      asked.stopped = true;
      stopRunView();
      return;
    }
    const current = runRef.current;
    if (!current) return;
    // Before the desktop has named the run, the stop is sent with its name.
    current.stop();
    current.close();
    stopRunView();
  }, []);

  return {
    palette,
    paletteError,
    reloadPalette,
    flows,
    nodes,
    edges,
    name,
    setName,
    notice,
    dismissNotice: () => setNotice(null),
    saved,
    busy,
    ready,
    phase,
    runError,
    running: phase === 'starting' || phase === 'running',
    existing: flows?.some((f) => f.id === openedId.current) ?? false,
    selected: nodes.find((n) => n.selected) ?? null,
    document,
    onNodesChange,
    onEdgesChange,
    onConnect,
    onDrop,
    addComponent,
    updateNode,
    save,
    open,
    remove,
    exportFlow,
    fresh,
    run,
    stop,
  };
}

export type ComposerController = ReturnType<typeof useComposer>;
