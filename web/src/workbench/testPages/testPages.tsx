// The built-in test pages: each shows one widget alone, for checking it by eye.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { EditorView, basicSetup } from 'codemirror';
import { javascript } from '@codemirror/lang-javascript';
import { PIXEL_FILTERS } from '../../services/pixelFilters';
import { editorLook } from '../../workspaces/code/editorLook';
import { FramedDocument } from '../frames/FramedDocument';
import { fileNodeLook } from '../../workspaces/code/graph/style/fileNodeLook';
import { layerNodeStyle } from '../../workspaces/code/graph/style/nodeStyle';
import { TEST_PAGES } from './names';

// A framed document that takes all three shelf libraries: a turning knot lit by
// the studio's accent, its colour eased by GSAP.
const WALLPAPER = `<canvas id="c" style="width:100%;height:100%"></canvas>
<script type="module">
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { gsap } from 'gsap';
const canvas = document.getElementById('c');
const renderer = new THREE.WebGLRenderer({ canvas, alpha: true, antialias: true });
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 100);
camera.position.set(0, 0, 6);
new OrbitControls(camera, canvas);
const material = new THREE.MeshStandardMaterial({ color: '#7aa2f7', metalness: 0.6, roughness: 0.3 });
const knot = new THREE.Mesh(new THREE.TorusKnotGeometry(1.2, 0.36, 160, 24), material);
scene.add(knot, new THREE.AmbientLight(0xffffff, 0.5));
const light = new THREE.DirectionalLight(0xffffff, 1.4); light.position.set(2, 3, 4); scene.add(light);
gsap.to(material.color, { r: 0.9, g: 0.5, b: 0.8, duration: 4, yoyo: true, repeat: -1, ease: 'sine.inOut' });
function frame() { const w = canvas.clientWidth, h = canvas.clientHeight; renderer.setSize(w, h, false); camera.aspect = w / h; camera.updateProjectionMatrix(); knot.rotation.x += 0.004; knot.rotation.y += 0.006; renderer.render(scene, camera); requestAnimationFrame(frame); }
frame();
document.body.dataset.ready = [typeof THREE.REVISION, typeof OrbitControls, typeof gsap.to].join(',');
</script>`;

// A framed document that says it is ready from its first classic script, and
// keeps what it hears; its remote script never reaches the frame.
const FRAMED_PROBE = `<p id="probe">framed probe</p>
<script src="https://cdn.example.com/never.js"></script>
<script>
window.received = [];
addEventListener('message', (e) => window.received.push(e.data));
parent.postMessage({ __quorvane: true, v: 1, kind: 'event', type: 'plugin:ready', payload: {} }, '*');
</script>`;

const DesignEditorTestPage = lazy(() => import('./DesignEditorTestPage').then((m) => ({ default: m.DesignEditorTestPage })));

const TITLES: Record<(typeof TEST_PAGES)[number], string> = {
  colorpicker: 'Colour picker',
  gradient: 'Gradient',
  sliders: 'Sliders',
  toggles: 'Toggles',
  'provider-switch': 'Provider switch',
  providers: 'Providers',
  'editor-filter': 'Editor filter',
  paint: 'Paint',
  'three-d': '3D view',
  design: 'Design frame',
  'code-editor': 'Code editor',
  'task-form': 'Task form',
  wallpaper: 'Living wallpaper',
  'framed-probe': 'Framed probe',
  'node-looks': 'Graph node looks',
};

// The shipped presets side by side, then a style's own outline (a star) with a radial gradient.
const STAR_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M50 2 L61 38 L98 38 L68 60 L79 96 L50 74 L21 96 L32 60 L2 38 L39 38 Z"/></svg>';
const LOOKS: { name: string; preset?: string; own?: Record<string, unknown> }[] = [
  { name: 'gunmetal', preset: 'gunmetal' },
  { name: 'chrome', preset: 'chrome' },
  { name: 'brushed-steel', preset: 'brushed-steel' },
  { name: 'matte-graphite', preset: 'matte-graphite' },
  { name: 'temp', preset: 'temp' },
  {
    name: 'star',
    own: { version: 1, base: { shape: { svg: STAR_SVG }, material: { color: '#f7c948', metalness: 0.3, roughness: 0.4 }, gradient: { enabled: true, mode: 'radial', color: '#e0457b', angle: 0 } } },
  },
];

function NodeLooks() {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let stop = () => {};
    void Promise.all([
      import('three'),
      import('three/addons/loaders/SVGLoader.js'),
      import('three/addons/environments/RoomEnvironment.js'),
      Promise.all(LOOKS.map((l) => (l.preset ? fetch(`/config/presets/${l.preset}.json`).then((r) => r.json()) : null))),
    ]).then(([three, { SVGLoader }, { RoomEnvironment }, presets]) => {
      const el = host.current;
      if (!el) return;
      let renderer: InstanceType<typeof three.WebGLRenderer>;
      try {
        renderer = new three.WebGLRenderer({ antialias: true, alpha: true });
      } catch {
        el.textContent = 'This window cannot draw 3D (no WebGL).';
        return;
      }
      renderer.setSize(720, 200);
      el.appendChild(renderer.domElement);
      const scene = new three.Scene();
      scene.environment = new three.PMREMGenerator(renderer).fromScene(new RoomEnvironment(), 0.04).texture;
      const camera = new three.PerspectiveCamera(30, 720 / 200, 0.1, 100);
      camera.position.set(0, 0, 6.5);
      scene.add(new three.AmbientLight(0xffffff, 0.4));
      const light = new three.DirectionalLight(0xffffff, 1.2);
      light.position.set(1, 2, 3);
      scene.add(light);
      const stats = LOOKS.map((look, i) => {
        const { geometry, material } = fileNodeLook(three, layerNodeStyle(null, presets[i], look.own ?? null), 1.2, SVGLoader);
        const mesh = new three.Mesh(geometry, material);
        mesh.position.x = (i - (LOOKS.length - 1) / 2) * 1.75;
        mesh.rotation.set(-0.35, 0.45, 0);
        scene.add(mesh);
        geometry.computeBoundingBox();
        const size = geometry.boundingBox!.getSize(new three.Vector3());
        return { name: look.name, vertices: geometry.getAttribute('position').count, coloured: geometry.hasAttribute('color'), size: [size.x, size.y, size.z].map((v) => Math.round(v * 1000) / 1000) };
      });
      renderer.render(scene, camera);
      el.dataset.looks = JSON.stringify(stats);
      stop = () => {
        scene.traverse((o) => {
          const m = o as { geometry?: { dispose(): void }; material?: { dispose(): void } };
          m.geometry?.dispose();
          m.material?.dispose();
        });
        renderer.dispose();
      };
    });
    return () => stop();
  }, []);
  return <div ref={host} className="lab-node-looks" />;
}

function Slider({ label, min, max, step, initial, unit, log }: { label: string; min: number; max: number; step: number; initial: number; unit: string; log?: boolean }) {
  const [value, setValue] = useState(initial);
  // A logarithmic slider moves through small values finely and large ones quickly.
  const toPos = (v: number) => (log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min));
  const fromPos = (p: number) => {
    const v = log ? min * Math.pow(max / min, p) : min + p * (max - min);
    return Math.round(v / step) * step;
  };
  return (
    <label className="lab-slider">
      <span>{label}</span>
      <input type="range" min={0} max={1000} value={Math.round(toPos(value) * 1000)} onChange={(e) => setValue(fromPos(Number(e.target.value) / 1000))} aria-label={label} />
      <output>
        {Number(value.toFixed(2))} {unit}
      </output>
    </label>
  );
}

function Paint() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawing = useRef(false);
  return (
    <canvas
      ref={canvas}
      width={480}
      height={300}
      className="lab-canvas"
      onPointerDown={() => (drawing.current = true)}
      onPointerUp={() => (drawing.current = false)}
      onPointerLeave={() => (drawing.current = false)}
      onPointerMove={(e) => {
        if (!drawing.current) return;
        const ctx = canvas.current!.getContext('2d')!;
        const r = canvas.current!.getBoundingClientRect();
        ctx.fillStyle = '#7aa2f7';
        ctx.beginPath();
        ctx.arc(e.clientX - r.left, e.clientY - r.top, 4, 0, Math.PI * 2);
        ctx.fill();
      }}
    />
  );
}

function CodeEditorDemo() {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const view = new EditorView({
      parent: host.current!,
      doc: 'export function greet(name: string) {\n  return `hello, ${name}`;\n}\n',
      extensions: [basicSetup, javascript({ typescript: true }), editorLook],
    });
    return () => view.destroy();
  }, []);
  return <div className="lab-editor" ref={host} />;
}

function ThreeDemo() {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let stop = () => {};
    void import('three').then((three) => {
      if (!host.current) return;
      let renderer: InstanceType<typeof three.WebGLRenderer>;
      try {
        renderer = new three.WebGLRenderer({ antialias: true, alpha: true });
      } catch {
        host.current.textContent = 'This window cannot draw 3D (no WebGL).';
        return;
      }
      renderer.setSize(480, 300);
      host.current.appendChild(renderer.domElement);
      const scene = new three.Scene();
      const camera = new three.PerspectiveCamera(50, 480 / 300, 0.1, 100);
      camera.position.set(2.5, 2, 3);
      camera.lookAt(0, 0, 0);
      scene.add(new three.AmbientLight(0xffffff, 0.5));
      const light = new three.DirectionalLight(0xffffff, 1.2);
      light.position.set(2, 3, 1);
      scene.add(light);
      const cube = new three.Mesh(new three.BoxGeometry(1.2, 1.2, 1.2), new three.MeshStandardMaterial({ color: 0x7aa2f7, roughness: 0.5 }));
      scene.add(cube);
      let frame = 0;
      const draw = () => {
        frame = requestAnimationFrame(draw);
        cube.rotation.y += 0.01;
        renderer.render(scene, camera);
      };
      draw();
      stop = () => {
        cancelAnimationFrame(frame);
        renderer.dispose();
      };
    });
    return () => stop();
  }, []);
  return <div ref={host} />;
}

function Widget({ name }: { name: string }): ReactNode {
  const [on, setOn] = useState(true);
  const [colour, setColour] = useState('#7aa2f7');
  const [provider, setProvider] = useState('Local');
  switch (name) {
    case 'colorpicker':
      return (
        <div className="lab-row">
          <input type="color" value={colour} onChange={(e) => setColour(e.target.value)} aria-label="Colour" />
          <div className="lab-swatch" style={{ background: colour }} />
          <code>{colour}</code>
        </div>
      );
    case 'gradient':
      return <div className="lab-gradient" style={{ background: 'linear-gradient(90deg, #7aa2f7, #bb9af7 50%, #f7768e)' }} />;
    case 'sliders':
      return (
        <div className="lab-column">
          {PIXEL_FILTERS.slice(0, 3)
            .flatMap((f) => f.controls)
            .map((c) => (
              <Slider key={c.key} label={c.key.replace(/_/g, ' ')} min={c.min} max={c.max} step={c.step} initial={c.initial} unit={c.unit} log={c.log} />
            ))}
        </div>
      );
    case 'toggles':
      return (
        <div className="lab-column">
          {['Auto switch', 'Line wrapping', 'System sound'].map((l) => (
            <label key={l} className="lab-row">
              <input type="checkbox" role="switch" defaultChecked={on} onChange={() => setOn(!on)} /> {l}
            </label>
          ))}
        </div>
      );
    case 'provider-switch':
      return (
        <div className="segmented" role="radiogroup" aria-label="Provider">
          {['Local', 'Quorvane', 'Custom'].map((p) => (
            <button key={p} role="radio" aria-checked={provider === p} className={provider === p ? 'active' : ''} onClick={() => setProvider(p)}>
              {p}
            </button>
          ))}
        </div>
      );
    case 'providers':
      return (
        <ul className="lab-list">
          {['Anthropic', 'OpenAI', 'Ollama', 'LM Studio'].map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      );
    case 'editor-filter':
      return (
        <div className="lab-column">
          {PIXEL_FILTERS.map((f) => (
            <div key={f.id} className="lab-row">
              <strong>{f.label}</strong> <span className="muted">{f.group}</span>
            </div>
          ))}
        </div>
      );
    case 'paint':
      return <Paint />;
    case 'three-d':
      return <ThreeDemo />;
    case 'design':
      return (
        <Suspense fallback={<p className="muted">Loading the design editor…</p>}>
          <DesignEditorTestPage />
        </Suspense>
      );
    case 'code-editor':
      return <CodeEditorDemo />;
    case 'node-looks':
      return <NodeLooks />;
    case 'wallpaper':
      return (
        <div style={{ height: 320, borderRadius: 8, overflow: 'hidden', background: 'var(--theme-panel)' }}>
          <FramedDocument html={WALLPAPER} pluginId="lab" contributionId="wallpaper" />
        </div>
      );
    case 'framed-probe':
      return (
        <div style={{ height: 120 }}>
          <FramedDocument html={FRAMED_PROBE} pluginId="lab" contributionId="probe" />
        </div>
      );
    case 'task-form':
      return (
        <form className="lab-column" onSubmit={(e) => e.preventDefault()}>
          <label className="lab-row">
            Name <input defaultValue="Nightly report" />
          </label>
          <label className="lab-row">
            Schedule <input defaultValue="0 2 * * *" />
          </label>
          <button type="submit" className="text-button">
            Save
          </button>
        </form>
      );
    default:
      return null;
  }
}

export function TestPage({ name }: { name: string }) {
  return (
    <div className="test-page" data-test-page={name}>
      <h1>{TITLES[name as (typeof TEST_PAGES)[number]] ?? name}</h1>
      <Widget name={name} />
    </div>
  );
}

export function Lab() {
  return (
    <div className="lab">
      <h1>Testing Lab</h1>
      <div className="lab-grid">
        {TEST_PAGES.map((name) => (
          <section key={name} className="lab-cell">
            <h2>{TITLES[name]}</h2>
            <Widget name={name} />
          </section>
        ))}
      </div>
    </div>
  );
}
