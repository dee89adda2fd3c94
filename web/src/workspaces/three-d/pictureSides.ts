// Which side of a model each picture shows: the side sent with it, else the
// one its file name says (front.png, hero_back.jpg), else the next side no
// other picture takes, in the order front, back, left, right.
export type Side = 'front' | 'back' | 'left' | 'right';

export const SIDES: readonly Side[] = ['front', 'back', 'left', 'right'];

export interface PictureAsk {
  path: string;
  side: Side | null;
}

export interface PictureSide {
  path: string;
  side: Side;
  /** true when the side was not sent: read from the name or taken as the next free one */
  guessed: boolean;
  /** where a guessed side came from */
  from: 'sent' | 'name' | 'order';
}

export const isSide = (value: unknown): value is Side => typeof value === 'string' && (SIDES as readonly string[]).includes(value);

function sideInName(path: string): Side | null {
  const file = (path.split('/').pop() ?? path).replace(/\.[^.]+$/, '').toLowerCase();
  const words = file.split(/[^a-z]+/).filter(Boolean);
  return SIDES.find((s) => words.includes(s)) ?? null;
}

export function settleSides(pictures: PictureAsk[]): PictureSide[] {
  const named = pictures.map((p) =>
    p.side
      ? { side: p.side, from: 'sent' as const }
      : (() => {
          const side = sideInName(p.path);
          return side ? { side, from: 'name' as const } : null;
        })(),
  );
  const taken = new Set(named.flatMap((n) => (n ? [n.side] : [])));
  return pictures.map((p, i) => {
    const known = named[i];
    if (known) return { path: p.path, side: known.side, guessed: known.from !== 'sent', from: known.from };
    const side = SIDES.find((s) => !taken.has(s)) ?? 'front';
    taken.add(side);
    return { path: p.path, side, guessed: true, from: 'order' };
  });
}
