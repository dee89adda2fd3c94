// A small force layout for the code graph: deterministic (seeded by node
// order), so the same project looks the same every time it opens.

export interface LayoutNode {
  id: string;
  x: number;
  y: number;
  z: number;
}

export function layoutGraph(ids: string[], edges: [string, string][], rounds = 120): Map<string, LayoutNode> {
  const nodes = ids.map((id, i) => {
    // golden-angle spiral on a sphere as the start
    const t = ids.length > 1 ? i / (ids.length - 1) : 0.5;
    const phi = Math.acos(1 - 2 * t);
    const theta = i * 2.399963;
    const r = 6 + Math.cbrt(ids.length) * 2;
    return { id, x: r * Math.sin(phi) * Math.cos(theta), y: r * Math.cos(phi), z: r * Math.sin(phi) * Math.sin(theta), vx: 0, vy: 0, vz: 0 };
  });
  const index = new Map(nodes.map((n, i) => [n.id, i]));
  const links = edges.map(([a, b]) => [index.get(a), index.get(b)]).filter((l): l is [number, number] => l[0] !== undefined && l[1] !== undefined && l[0] !== l[1]);
  const n = nodes.length;
  // Beyond a few hundred nodes the quadratic repulsion is sampled.
  const stride = Math.max(1, Math.floor(n / 300));
  for (let round = 0; round < rounds; round++) {
    const cool = 1 - round / rounds;
    for (let i = 0; i < n; i++) {
      const a = nodes[i]!;
      for (let j = (i + round) % stride; j < n; j += stride) {
        if (j === i) continue;
        const b = nodes[j]!;
        const dx = a.x - b.x;
        const dy = a.y - b.y;
        const dz = a.z - b.z;
        const d2 = dx * dx + dy * dy + dz * dz + 0.01;
        const f = (4 * stride) / d2;
        a.vx += dx * f;
        a.vy += dy * f;
        a.vz += dz * f;
      }
    }
    for (const [i, j] of links) {
      const a = nodes[i]!;
      const b = nodes[j]!;
      const dx = b.x - a.x;
      const dy = b.y - a.y;
      const dz = b.z - a.z;
      const d = Math.sqrt(dx * dx + dy * dy + dz * dz) + 0.01;
      const f = ((d - 3) / d) * 0.06;
      a.vx += dx * f;
      a.vy += dy * f;
      a.vz += dz * f;
      b.vx -= dx * f;
      b.vy -= dy * f;
      b.vz -= dz * f;
    }
    for (const p of nodes) {
      p.vx -= p.x * 0.01;
      p.vy -= p.y * 0.01;
      p.vz -= p.z * 0.01;
      const speed = Math.sqrt(p.vx * p.vx + p.vy * p.vy + p.vz * p.vz);
      const cap = 1.5 * cool + 0.05;
      const k = speed > cap ? cap / speed : 1;
      p.x += p.vx * k;
      p.y += p.vy * k;
      p.z += p.vz * k;
      p.vx *= 0.5;
      p.vy *= 0.5;
      p.vz *= 0.5;
    }
  }
  return new Map(nodes.map((p) => [p.id, { id: p.id, x: p.x, y: p.y, z: p.z }]));
}
