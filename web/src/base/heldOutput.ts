// The output of a terminal that is not shown, held for it until it is: drawing it meanwhile (a
// `yes`, a build log) would cost the page's thread for nothing seen. What is held is handed to the
// terminal whole once it is shown, so it holds what it would have held all along. Plain output
// (text, line ends, colours) is held no further back than the terminal's scrollback keeps: what is
// older would have scrolled out of it, and only the colours it set are kept. Anything else (a cursor
// move, a mode, a title) cuts nothing; past `bytes` the caller hands all that is held to the terminal.
// The first piece held is always kept: the terminal may have been hidden in the middle of a control
// sequence, which it ends.

const ESC = 0x1b;
const LF = 0x0a;
/** The control bytes plain output may hold: bell, backspace, tab, line feed, carriage return. */
const PLAIN_CONTROLS = new Set([0x07, 0x08, 0x09, LF, 0x0d]);
/** The colour changes carried for output let go, at most (past them nothing more is let go). */
const MOST_CARRIED = 4096;

export interface HeldLimits {
  /** Line feeds the newest output must hold before older output is let go (the scrollback and the screen, with room). */
  lines: number;
  /** Bytes past which the terminal must take what is held. */
  bytes: number;
}

interface Piece {
  bytes: Uint8Array;
  feeds: number;
  /** the colour changes (SGR sequences) it holds, in order */
  colours: Uint8Array[];
}

/** Whether an SGR sequence (`ESC [ params m`) starts from the default look: its first parameter is 0 or empty. */
function resetsLook(sequence: Uint8Array): boolean {
  for (let at = 2; at < sequence.length - 1; at++) {
    const c = sequence[at];
    if (c === 0x3b) return true;
    if (c !== 0x30) return false;
  }
  return true;
}

export class HeldOutput {
  private pieces: Piece[] = [];
  private size = 0;
  private feeds = 0;
  /** every byte held is plain output, so lines may be let go */
  private plain = true;
  private carried: Uint8Array[] = [];
  private carriedSize = 0;

  constructor(private readonly limits: () => HeldLimits) {}

  get empty(): boolean {
    return this.size === 0 && this.carried.length === 0;
  }

  /** More is held than the terminal may be kept waiting for: hand it over (`take`). */
  get full(): boolean {
    return this.size > this.limits().bytes;
  }

  push(bytes: Uint8Array): void {
    if (!bytes.length) return;
    const piece: Piece = { bytes, feeds: 0, colours: [] };
    if (this.plain) this.scan(piece);
    this.pieces.push(piece);
    this.size += bytes.length;
    this.feeds += piece.feeds;
    if (this.plain) this.letGo();
  }

  /** All that is held, as the terminal should be handed it; nothing is held after. */
  take(): Uint8Array {
    const [first, ...rest] = this.pieces.map((p) => p.bytes);
    const parts = [...(first ? [first] : []), ...this.carried, ...rest];
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
    this.pieces = [];
    this.size = 0;
    this.feeds = 0;
    this.plain = true;
    this.carried = [];
    this.carriedSize = 0;
    return out;
  }

  /** Counts the piece's line feeds and its colour changes; anything else makes what is held not plain. */
  private scan(piece: Piece): void {
    const b = piece.bytes;
    let start = 0;
    // 0 in text, 1 after ESC, 2 in a control sequence
    let state = 0;
    for (let at = 0; at < b.length && this.plain; at++) {
      const c = b[at];
      if (state === 0) {
        if (c === ESC) {
          state = 1;
          start = at;
        } else if (c === LF) piece.feeds++;
        else if (c < 0x20 && !PLAIN_CONTROLS.has(c)) this.plain = false;
        // a control of the upper set (U+0080 to U+009F) in UTF-8
        else if (c === 0xc2 && (at + 1 >= b.length || (b[at + 1] >= 0x80 && b[at + 1] <= 0x9f))) this.plain = false;
      } else if (state === 1) {
        if (c === 0x5b) state = 2;
        else this.plain = false;
      } else if (c === 0x6d) {
        piece.colours.push(b.slice(start, at + 1));
        state = 0;
      } else if (c < 0x30 || c > 0x3b) this.plain = false;
    }
    // a sequence the next piece ends: its colours cannot be told apart
    if (state !== 0) this.plain = false;
  }

  /** Lets go of the oldest pieces but the first while the newer ones alone hold enough lines to have scrolled them out. */
  private letGo(): void {
    const { lines } = this.limits();
    while (this.pieces.length > 2 && this.feeds - this.pieces[0].feeds - this.pieces[1].feeds >= lines) {
      const [gone] = this.pieces.splice(1, 1);
      this.size -= gone.bytes.length;
      this.feeds -= gone.feeds;
      for (const colour of gone.colours) {
        if (resetsLook(colour)) {
          this.carried = [];
          this.carriedSize = 0;
        }
        this.carried.push(colour);
        this.carriedSize += colour.length;
      }
      if (this.carriedSize > MOST_CARRIED) {
        this.plain = false;
        return;
      }
    }
  }
}
