import { useEffect, useRef, useState } from 'react';
import { gate } from '../../services/boot/startGate';
import { openDirectory, openFile, projectRelative } from './openFile';
import { appStore, useApp, type Channel } from '../../services/app';
import { layerNodeStyle, shippedNodeStyle } from './graph/style/nodeStyle';
import { fileNodeLook } from './graph/style/fileNodeLook';
import { layoutOffThread } from './layoutOffThread';
import { on } from '../../platform/bus';
import { serverStreamOpenings } from '../../platform/streams';
import { MOST_DRAWN, readGraph, type GraphMore, type GraphNode, type GraphRead } from './graphData';
import { useIndexChanges } from './indexChanges';
import { boxName, boxTip, placeLabelsApart } from './graphLabels';
import { fitCamera } from './graphFit';
import { reason } from '../../base/reason';

const ENVIRONMENT_DELAY_MS = 1500;

const LANGUAGE_COLOURS: Record<string, number> = {
  typescript: 0x4f8cc9,
  tsx: 0x4f8cc9,
  javascript: 0xd9c65a,
  python: 0x5a9bd5,
  rust: 0xd28a5c,
  cpp: 0x6aa3d8,
  c: 0x8aa0b8,
  go: 0x5ec4d6,
  css: 0xb483d6,
  html: 0xe07a5f,
  json: 0x9aa5b1,
  markdown: 0x8fbf8f,
};

function cssColour(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

const count = new Intl.NumberFormat();

function moreOf(n: number, one: string, many: string): string {
  return `${count.format(n)} more ${n === 1 ? one : many}`;
}

/** What a symbol graph's pages have not drawn yet, and the way to draw the next page. */
function MoreRelations({ more, definitions, loading, onMore }: { more: GraphMore; definitions: number; loading: boolean; onMore: () => void }) {
  const left = [
    definitions ? moreOf(definitions, 'definition', 'definitions') : '',
    more.edges_incoming ? moreOf(more.edges_incoming, 'caller', 'callers') : '',
    more.edges_outgoing ? moreOf(more.edges_outgoing, 'callee', 'callees') : '',
  ].filter(Boolean);
  return (
    <div className="graph-more" role="status">
      <span>{left.join(' and ')} not shown</span>
      <button type="button" className="text-button" disabled={loading} onClick={onMore}>
        {loading ? 'Loading…' : 'Show more'}
      </button>
    </div>
  );
}

/** What a graph larger than the view draws leaves out, in words; null when it is all drawn. */
function unshownText(graph: GraphRead): string | null {
  const { files = 0, folders = 0, symbols = 0, definitions = 0 } = graph.left ?? {};
  const cut = Math.max(0, graph.nodes.length - MOST_DRAWN);
  const drawnAtMost = [
    files ? moreOf(files, 'file', 'files') : '',
    folders ? moreOf(folders, 'folder', 'folders') : '',
    symbols ? moreOf(symbols, 'symbol', 'symbols') : '',
    cut ? moreOf(cut, 'box', 'boxes') : '',
  ].filter(Boolean);
  // a name's definitions past the first ones its symbol graph holds
  const parts = [definitions ? moreOf(definitions, 'definition', 'definitions') : '', ...drawnAtMost].filter(Boolean);
  if (!parts.length) return null;
  return drawnAtMost.length ? `${parts.join(' and ')} not shown: the view draws at most ${count.format(MOST_DRAWN)}` : `${parts.join(' and ')} not shown`;
}

/** "Code dependency graph": the channel's graph as boxes and lines. */
export function CodeGraph({ channel }: { channel: Channel }) {
  const host = useRef<HTMLDivElement>(null);
  // Settings → Graph & Explorer's colour, under the accent's glow (the canvas itself stays clear);
  // with Glass below 100 % it lets the desktop through as the window's own backdrop does
  const backdrop = useApp((s) => {
    const colour = s.preferences?.['graph3d.background-color'];
    if (typeof colour !== 'string') return undefined;
    const glass = s.preferences?.['window.opacity'];
    return typeof glass === 'number' && glass < 1 ? `color-mix(in srgb, ${colour} var(--window-opacity-pct, 100%), transparent)` : colour;
  });
  const labelLayer = useRef<HTMLDivElement>(null);
  const [status, setStatus] = useState<string | null>('Reading the graph…');
  const [hover, setHover] = useState<{ name: string; x: number; y: number } | null>(null);
  // A finished index or a written file changes what there is to draw: the graph is read again.
  const [indexRun, setIndexRun] = useState(0);
  // how many nodes the last drawn frame holds (null before it)
  const [drawn, setDrawn] = useState<number | null>(null);
  // A symbol graph comes in pages of relations per symbol: how many are
  // drawn, and what the last one left for later.
  const place = `${channel.target_type}\u0000${channel.target_path}`;
  const [paged, setPaged] = useState({ place, pages: 1 });
  const pages = paged.place === place ? paged.pages : 1;
  const [more, setMore] = useState<GraphMore | null>(null);
  const [unshown, setUnshown] = useState<string | null>(null);
  const [definitionsLeft, setDefinitionsLeft] = useState(0);
  // An empty answer may predate an index that finished while the stream was
  // reconnecting (a project just opened): the graph is read once more when
  // the stream opens again, or at once if it opened while the answer came.
  const empty = useRef(false);
  // The answer drawn last, as text: a file written elsewhere (a save, an
  // agent's edit, a checkout) has the graph read again, and drawn again only
  // when its answer differs, so the camera stays where the user turned it.
  const drawnAnswer = useRef<string | null>(null);
  // The answer read after a change that differs from the one drawn: drawn as
  // it is, rather than read a second time (an answer can be megabytes).
  const changedAnswer = useRef<{ place: string; pages: number; graph: GraphRead } | null>(null);
  const changes = useIndexChanges();
  useEffect(() => {
    if (!changes) return;
    let stale = false;
    readGraph(channel, pages).then(
      (graph) => {
        if (stale || JSON.stringify(graph) === drawnAnswer.current) return;
        changedAnswer.current = { place, pages, graph };
        setIndexRun((n) => n + 1);
      },
      () => !stale && setIndexRun((n) => n + 1),
    );
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of the index asks; the target's own changes draw anew below
  }, [changes]);
  useEffect(() => {
    return on('server:connected', () => empty.current && setIndexRun((n) => n + 1));
  }, []);

  useEffect(() => {
    const release = gate.hold('sky');
    setDrawn(null);
    let disposed = false;
    let cleanup: () => void = () => {};
    const openings = serverStreamOpenings();
    const changed = changedAnswer.current;
    changedAnswer.current = null;
    const read = changed && changed.place === place && changed.pages === pages ? Promise.resolve(changed.graph) : readGraph(channel, pages);
    (async () => {
      try {
        const [three, { OrbitControls }, { RoomEnvironment }, { SVGLoader }, graph, shipped] = await Promise.all([
          import('three'),
          import('three/addons/controls/OrbitControls.js'),
          import('three/addons/environments/RoomEnvironment.js'),
          import('three/addons/loaders/SVGLoader.js'),
          read,
          shippedNodeStyle(),
        ]);
        if (disposed || !host.current) return;
        drawnAnswer.current = JSON.stringify(graph);
        setMore(graph.more ?? null);
        setUnshown(unshownText(graph));
        setDefinitionsLeft(graph.left?.definitions ?? 0);
        const nodes = graph.nodes.slice(0, MOST_DRAWN);
        const known = new Set(nodes.map((n) => n.id));
        const edges = graph.edges.filter((e): e is { source: string; target: string; kind: string } => !!e.target && known.has(e.source) && known.has(e.target));
        empty.current = nodes.length === 0;
        if (empty.current && serverStreamOpenings() !== openings) setIndexRun((n) => n + 1);
        setStatus(nodes.length ? null : 'Nothing to draw here yet — the index has no files for this place.');
        // Top-level entries hang from an unseen root, so the tree holds together.
        const contained = new Set(edges.filter((e) => e.kind === 'contains').map((e) => e.target));
        const ROOT = '\u0000root';
        const tops = nodes.filter((n) => !contained.has(n.id)).map((n): [string, string] => [ROOT, n.id]);
        const positions = await layoutOffThread([ROOT, ...nodes.map((n) => n.id)], [...edges.map((e): [string, string] => [e.source, e.target]), ...(tops.length > 1 ? tops : [])]);
        if (disposed || !host.current) return;
        positions.delete(ROOT);

        const el = host.current;
        let renderer: InstanceType<typeof three.WebGLRenderer>;
        try {
          renderer = new three.WebGLRenderer({ antialias: true, alpha: true });
        } catch {
          setStatus('This window cannot draw 3D (no WebGL).');
          return;
        }
        renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
        renderer.setClearColor(0x000000, 0);
        el.appendChild(renderer.domElement);
        const scene = new three.Scene();
        const camera = new three.PerspectiveCamera(50, 1, 0.1, 2000);
        // The whole graph in view, centred: fitted again on a resize until the user moves the camera.
        const points = [...positions.values()];
        const centre = new three.Vector3();
        const VIEW_FROM = new three.Vector3(0.45, 0.35, 0.82).normalize();
        const fit = () => {
          const at = fitCamera(points, [VIEW_FROM.x, VIEW_FROM.y, VIEW_FROM.z], camera.fov, camera.aspect, 1.3);
          centre.set(...at.target);
          camera.position.set(...at.position);
          camera.near = Math.max(0.1, at.distance / 1000);
          camera.far = Math.max(2000, at.distance * 4);
          camera.updateProjectionMatrix();
          camera.lookAt(centre);
        };
        const controls = new OrbitControls(camera, renderer.domElement);
        controls.enableDamping = true;
        let fitted = true;
        controls.addEventListener('start', () => (fitted = false));

        scene.add(new three.AmbientLight(0xffffff, 0.55));
        const light = new three.DirectionalLight(0xffffff, 1.1);
        light.position.set(1, 2, 1.5);
        scene.add(light);

        const accent = new three.Color(cssColour('--theme-accent', '#7aa2f7'));
        const meshes: InstanceType<typeof three.Mesh>[] = [];
        const folderGeometry = new three.BoxGeometry(1.7, 1.7, 1.7);
        const symbolGeometry = new three.BoxGeometry(0.7, 0.7, 0.7);
        // File nodes wear the layered node style (with the preference's override
        // for files); a change of the preference redraws them.
        const styleOf = () => layerNodeStyle(shipped.override, shipped.preset, appStore.getState().preferences?.['graph3d.nodeStyle'], 'file');
        // Metal needs something to reflect; only the file nodes see it. It is
        // made a while after the first frame: the start-up cover waits for that
        // frame and then fades, and a software renderer needs long for it.
        let environment: InstanceType<typeof three.Texture> | null = null;
        const lookOf = () => {
          const look = fileNodeLook(three, styleOf(), 1.2, SVGLoader);
          look.material.envMap = environment;
          return look;
        };
        let fileLook = lookOf();
        const fileMeshes: InstanceType<typeof three.Mesh>[] = [];
        for (const node of nodes) {
          const p = positions.get(node.id)!;
          const language = node.language ?? node.dominant_language ?? '';
          const folder = node.type === 'directory' || node.type === 'folder';
          const colour = folder ? accent : new three.Color(LANGUAGE_COLOURS[language] ?? 0x9097a6);
          const file = node.type === 'file';
          const mesh = file
            ? new three.Mesh(fileLook.geometry, fileLook.material)
            : new three.Mesh(
                folder ? folderGeometry : symbolGeometry,
                new three.MeshStandardMaterial({ color: colour, roughness: 0.55, metalness: 0.1, transparent: true, opacity: folder ? 0.9 : 0.95 }),
              );
          if (file) fileMeshes.push(mesh);
          mesh.position.set(p.x, p.y, p.z);
          mesh.userData = node;
          scene.add(mesh);
          meshes.push(mesh);
        }
        const linePositions = new Float32Array(edges.length * 6);
        edges.forEach((e, i) => {
          const a = positions.get(e.source)!;
          const b = positions.get(e.target)!;
          linePositions.set([a.x, a.y, a.z, b.x, b.y, b.z], i * 6);
        });
        const lineGeometry = new three.BufferGeometry();
        lineGeometry.setAttribute('position', new three.BufferAttribute(linePositions, 3));
        const lines = new three.LineSegments(lineGeometry, new three.LineBasicMaterial({ color: cssColour('--theme-text-muted', '#8a8a8a'), transparent: true, opacity: 0.28 }));
        scene.add(lines);

        let frame = 0;
        let first = true;
        const resize = () => {
          const w = el.clientWidth || 1;
          const h = el.clientHeight || 1;
          renderer.setSize(w, h, false);
          camera.aspect = w / h;
          camera.updateProjectionMatrix();
          if (fitted) {
            fit();
            controls.target.copy(centre);
            controls.update();
          }
          requestDraw();
        };
        const observer = new ResizeObserver(resize);
        observer.observe(el);
        resize();

        const raycaster = new three.Raycaster();
        const pointer = new three.Vector2();
        const pick = (event: PointerEvent | MouseEvent) => {
          const rect = renderer.domElement.getBoundingClientRect();
          pointer.set(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
          raycaster.setFromCamera(pointer, camera);
          return raycaster.intersectObjects(meshes, false)[0]?.object.userData as GraphNode | undefined;
        };
        const onMove = (event: PointerEvent) => {
          const node = pick(event);
          const rect = el.getBoundingClientRect();
          setHover(node ? { name: boxTip(node, projectRelative), x: event.clientX - rect.left, y: event.clientY - rect.top } : null);
        };
        const onDouble = (event: MouseEvent) => {
          const node = pick(event);
          if (!node) return;
          if (node.type === 'file' && node.path) openFile(node.path);
          else if ((node.type === 'directory' || node.type === 'folder') && node.path) openDirectory(projectRelative(node.path), node.name);
          else if (node.file) openFile(node.file, node.line);
        };
        renderer.domElement.addEventListener('pointermove', onMove);
        renderer.domElement.addEventListener('dblclick', onDouble);

        // Every box carries its name (a file or folder its path in the project); where
        // names would cover each other the nearer and larger boxes keep theirs.
        const labels: { el: HTMLDivElement; at: InstanceType<typeof three.Vector3>; rank: number; w: number; h: number }[] = [];
        const isFolder = (node: GraphNode) => node.type === 'directory' || node.type === 'folder';
        for (const mesh of meshes) {
          const node = mesh.userData as GraphNode;
          const el = document.createElement('div');
          el.className = 'graph-label';
          el.textContent = boxName(node, projectRelative);
          labelLayer.current?.appendChild(el);
          labels.push({ el, at: mesh.position.clone(), rank: isFolder(node) ? 0 : node.type === 'file' ? 1 : 2, w: 0, h: 0 });
        }
        const projected = new three.Vector3();
        const placeLabels = () => {
          const w = el.clientWidth;
          const h = el.clientHeight;
          placeLabelsApart(
            labels.map((label) => {
              projected.copy(label.at).project(camera);
              if (!label.w) {
                label.w = label.el.offsetWidth;
                label.h = label.el.offsetHeight;
              }
              return { ...label, x: ((projected.x + 1) / 2) * w, y: ((1 - projected.y) / 2) * h, depth: projected.z };
            }),
          );
        };

        // Frames are drawn only when something moves: a drag, the camera
        // settling after it, a resize or a new look. Idle, the page draws nothing.
        function draw() {
          frame = 0;
          const moving = controls.update();
          renderer.render(scene, camera);
          placeLabels();
          if (moving) requestDraw();
          if (first) {
            first = false;
            setDrawn(nodes.length);
            release();
            setTimeout(() => {
              if (disposed || environment) return;
              environment = new three.PMREMGenerator(renderer).fromScene(new RoomEnvironment(), 0.04).texture;
              fileLook.material.envMap = environment;
              fileLook.material.needsUpdate = true;
              requestDraw();
            }, ENVIRONMENT_DELAY_MS);
          }
        }
        function requestDraw() {
          if (!frame && !disposed) frame = requestAnimationFrame(draw);
        }
        controls.addEventListener('change', requestDraw);
        controls.addEventListener('start', requestDraw);
        requestDraw();
        let preference = appStore.getState().preferences?.['graph3d.nodeStyle'];
        const stopStyle = appStore.subscribe((state) => {
          const next = state.preferences?.['graph3d.nodeStyle'];
          if (next === preference) return;
          preference = next;
          const old = fileLook;
          fileLook = lookOf();
          for (const mesh of fileMeshes) {
            mesh.geometry = fileLook.geometry;
            mesh.material = fileLook.material;
          }
          old.geometry.dispose();
          old.material.dispose();
          requestDraw();
        });
        cleanup = () => {
          stopStyle();
          environment?.dispose();
          if (frame) cancelAnimationFrame(frame);
          controls.removeEventListener('change', requestDraw);
          controls.removeEventListener('start', requestDraw);
          observer.disconnect();
          controls.dispose();
          renderer.domElement.removeEventListener('pointermove', onMove);
          renderer.domElement.removeEventListener('dblclick', onDouble);
          scene.traverse((o) => {
            const m = o as { geometry?: { dispose(): void }; material?: { dispose(): void } };
            m.geometry?.dispose();
            m.material?.dispose();
          });
          renderer.dispose();
          renderer.domElement.remove();
          for (const label of labels) label.el.remove();
        };
      } catch (error) {
        if (!disposed) setStatus(reason(error));
      } finally {
        // Released by the first frame; a graph that cannot be drawn must not keep the cover up either.
        release();
      }
    })();
    return () => {
      disposed = true;
      release();
      cleanup();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the target or the index run changes; a renamed tab keeps its graph
  }, [channel.id, channel.target_path, channel.target_type, indexRun, pages]);

  return (
    <div className="code-graph" aria-label="Code dependency graph" role="img" data-nodes={drawn ?? undefined} style={backdrop ? { backgroundColor: backdrop } : undefined}>
      <div className="graph-canvas" ref={host} />
      <div className="graph-labels" ref={labelLayer} aria-hidden="true" />
      {status && <div className="graph-status">{status}</div>}
      {!status && <div className="graph-hint">Drag to turn · scroll to zoom · double-click a box to open it</div>}
      {!status && more && <MoreRelations more={more} definitions={definitionsLeft} loading={drawn === null} onMore={() => setPaged({ place, pages: pages + 1 })} />}
      {!status && !more && unshown && (
        <div className="graph-more" role="status">
          <span>{unshown}</span>
        </div>
      )}
      {hover && (
        <div className="graph-tip" style={{ left: hover.x + 12, top: hover.y + 12 }}>
          {hover.name}
        </div>
      )}
    </div>
  );
}
