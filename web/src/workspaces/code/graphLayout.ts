// A force layout for the code graph (Fruchterman–Reingold in 3D, with a weak
// pull to the centre so separate pieces stay in view). Deterministic: the
// same graph always lands the same way.

export interface LayoutNode {
  id: string;
  x: number;
  y: number;
  z: number;
}

const K = 4; // the ideal edge length

export function layoutGraph(ids: string[], edges: [string, string][], rounds = 160): Map<string, LayoutNode> {
  const n = ids.length;
  const spread = K * Math.cbrt(Math.max(1, n));
  const pos = ids.map((id, i) => {
    // golden-angle spiral on a sphere as the start
    const t = n > 1 ? i / (n - 1) : 0.5;
    const phi = Math.acos(1 - 2 * t);
    const theta = i * 2.399963;
    return { id, x: spread * Math.sin(phi) * Math.cos(theta), y: spread * Math.cos(phi), z: spread * Math.sin(phi) * Math.sin(theta) };
  });
  const index = new Map(pos.map((p, i) => [p.id, i]));
  const links = edges.map(([a, b]) => [index.get(a), index.get(b)]).filter((l): l is [number, number] => l[0] !== undefined && l[1] !== undefined && l[0] !== l[1]);
  // Beyond a few hundred nodes the quadratic repulsion is sampled (and scaled up to match).
  const stride = Math.max(1, Math.floor(n / 300));
  const dx = new Float64Array(n);
  const dy = new Float64Array(n);
  const dz = new Float64Array(n);
  for (let round = 0; round < rounds; round++) {
    dx.fill(0);
    dy.fill(0);
    dz.fill(0);
    for (let i = 0; i < n; i++) {
      const a = pos[i]!;
      for (let j = (i + round) % stride; j < n; j += stride) {
        if (j === i) continue;
        const b = pos[j]!;
        const x = a.x - b.x;
        const y = a.y - b.y;
        const z = a.z - b.z;
        const d2 = x * x + y * y + z * z + 0.01;
        const f = (K * K * stride) / d2; // k²/d along the unit vector
        dx[i] += x * f;
        dy[i] += y * f;
        dz[i] += z * f;
      }
    }
    for (const [i, j] of links) {
      const a = pos[i]!;
      const b = pos[j]!;
      const x = b.x - a.x;
      const y = b.y - a.y;
      const z = b.z - a.z;
      const d = Math.sqrt(x * x + y * y + z * z) + 0.01;
      const f = d / K; // d²/k along the unit vector
      dx[i] += x * f;
      dy[i] += y * f;
      dz[i] += z * f;
      dx[j] -= x * f;
      dy[j] -= y * f;
      dz[j] -= z * f;
    }
    const temperature = spread * 0.5 * (1 - round / rounds) + 0.05;
    for (let i = 0; i < n; i++) {
      const p = pos[i]!;
      const r = Math.sqrt(p.x * p.x + p.y * p.y + p.z * p.z) + 0.01;
      const pull = r / spread; // grows with the distance: loose pieces come back into view
      const x = dx[i]! - (p.x / r) * pull * K;
      const y = dy[i]! - (p.y / r) * pull * K;
      const z = dz[i]! - (p.z / r) * pull * K;
      const len = Math.sqrt(x * x + y * y + z * z);
      const k = len > temperature ? temperature / len : 1;
      p.x += x * k;
      p.y += y * k;
      p.z += z * k;
    }
  }
  return new Map(pos.map((p) => [p.id, { ...p }]));
}

// What layout.worker takes and gives.
export interface LayoutRequest {
  id: number;
  ids: string[];
  edges: [string, string][];
}
export type LayoutAnswer = { id: number; nodes: LayoutNode[] } | { id: number; error: string };
