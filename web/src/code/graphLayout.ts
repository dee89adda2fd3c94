// A small force layout for the code graph: deterministic (seeded by node
// order), so the same project looks the same every time it opens.

export interface LayoutNode {
  id: string;
  x: number;
  y: number;
  z: number;
}

const REST = 4; // preferred edge length
const REPULSION = (REST * REST) / 2; // close pairs push apart, far ones barely

export function layoutGraph(ids: string[], edges: [string, string][], rounds = 200): Map<string, LayoutNode> {
  const n = ids.length;
  const pos = ids.map((id, i) => {
    // golden-angle spiral on a sphere as the start
    const t = n > 1 ? i / (n - 1) : 0.5;
    const phi = Math.acos(1 - 2 * t);
    const theta = i * 2.399963;
    const r = REST * Math.cbrt(n);
    return { id, x: r * Math.sin(phi) * Math.cos(theta), y: r * Math.cos(phi), z: r * Math.sin(phi) * Math.sin(theta) };
  });
  const index = new Map(pos.map((p, i) => [p.id, i]));
  const links = edges
    .map(([a, b]) => [index.get(a), index.get(b)])
    .filter((l): l is [number, number] => l[0] !== undefined && l[1] !== undefined && l[0] !== l[1]);
  // Beyond a few hundred nodes the quadratic repulsion is sampled.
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
        const f = (REPULSION * stride) / d2;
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
      const f = ((d - REST) / d) * 0.4;
      dx[i] += x * f;
      dy[i] += y * f;
      dz[i] += z * f;
      dx[j] -= x * f;
      dy[j] -= y * f;
      dz[j] -= z * f;
    }
    // Moves shrink as the layout cools; gravity keeps loose nodes near the rest.
    const temperature = REST * (1 - round / rounds) + 0.02;
    for (let i = 0; i < n; i++) {
      const p = pos[i]!;
      const x = dx[i]! - p.x * 0.08;
      const y = dy[i]! - p.y * 0.08;
      const z = dz[i]! - p.z * 0.08;
      const len = Math.sqrt(x * x + y * y + z * z);
      const k = len > temperature ? temperature / len : 1;
      p.x += x * k;
      p.y += y * k;
      p.z += z * k;
    }
  }
  return new Map(pos.map((p) => [p.id, { ...p }]));
}
