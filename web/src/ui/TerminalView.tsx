// An interactive terminal on /api/terminal/ws, drawn by xterm. Output goes
// only to xterm; the page counts what xterm has not drawn yet and holds the
// shell back ("pause"/"resume") so a flood cannot swamp the page.
import { useEffect, useRef, useState } from 'react';
import { Terminal, type ILinkHandler, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { DrawBacklog } from '../base/commandText';
import { HeldOutput } from '../base/heldOutput';
import { logOnce } from '../base/logOnce';
import { openExternal } from '../platform/commands';
import { listProjects } from '../platform/api/projects';
import { scriptSocketAddress } from '../platform/api/scripts';
import { terminalSocketAddress } from '../platform/api/terminal';
import { TicketError } from '../platform/tickets';
import { TERMINAL_WIDTHS } from './terminalWidths';

export interface TerminalTarget {
  /** a folder of the open project (interactive terminal) */
  cwd?: string | null;
  /** the project the page showed open when `cwd` was chosen: the server refuses the shell once another is open */
  project?: string | null;
  /** a running saved script to join instead */
  script?: { dir: string; script: string };
  /** typed once the shell is up; `execute` adds the final carriage return */
  command?: { text: string; execute: boolean };
}

/** The most bytes of input in one socket message (the server ends a terminal sent one over 1 MiB). */
const INPUT_PIECE = 64 * 1024;

/** The most output a terminal not shown holds for it before handing it over all the same. */
const MOST_HELD = 4 * 1024 * 1024;
/** xterm's own scrollback when none is set. */
const SCROLLBACK = 1000;
const NOTHING = new Uint8Array(0);

/** The reason of the socket's close when the shell ended by itself. */
const SHELL_EXITED = 'shell exited';
/** The close code when the shell could not start (its reason says why). */
const SHELL_FAILED = 1011;

export type TerminalStatus = 'connecting' | 'open' | 'closed' | 'failed';

/** How an interactive terminal's shell ended, told by the server in one text frame before its close. */
interface ExitFrame {
  type: 'exit';
  code: number | null;
}

function exitFrame(text: string): ExitFrame | null {
  try {
    const frame: unknown = JSON.parse(text);
    if (typeof frame !== 'object' || frame === null || (frame as { type?: unknown }).type !== 'exit') return null;
    const code = (frame as { code?: unknown }).code;
    return { type: 'exit', code: typeof code === 'number' ? code : null };
  } catch {
    return null;
  }
}

function cssVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

/** The terminal's colours and font from the painted theme (xterm takes values, not custom properties). */
/**
 * The panel's colour made see-through: the terminal draws no ground of its own (a wallpaper may show
 * behind it), but xterm lifts a colour too close to its ground (white or yellow on a light preset) to
 * the contrast below, and for that it must know what lies behind.
 */
function seeThroughPanel(): string {
  const probe = document.createElement('span');
  probe.style.color = 'var(--theme-panel)';
  document.body.append(probe);
  const painted = getComputedStyle(probe).color;
  probe.remove();
  const [r, g, b] = painted.match(/\d+(\.\d+)?/g)?.map(Number) ?? [];
  return painted.startsWith('rgb') && b !== undefined ? `rgba(${r}, ${g}, ${b}, 0)` : 'rgba(0,0,0,0)';
}

/** Text in the terminal reads at least this well against the panel (WCAG's ratio for body text). */
const MINIMUM_CONTRAST = 4.5;

function themed(): { fontFamily: string; theme: ITheme } {
  return {
    fontFamily: cssVar('--font-mono', 'monospace'),
    theme: {
      background: seeThroughPanel(),
      foreground: cssVar('--theme-text', '#e6e6e6'),
      cursor: cssVar('--theme-accent', '#7aa2f7'),
      selectionBackground: cssVar('--theme-hover', '#33415580'),
    },
  };
}

/** The size of the terminal's text, in CSS pixels. */
const FONT_SIZE = 12.5;
/** What the terminal draws in while its code font is still loading. */
const LOADING_FONT = 'monospace';

/**
 * Whether the faces of a font family are there to draw with (true too for a family that is not
 * a web font). xterm measures its cells when it is given a font and not again: given a face that
 * has not loaded yet, it keeps the fallback's cells while drawing the face's, and the grid the
 * shell is told is not the one drawn.
 */
function fontReady(family: string): boolean {
  return !document.fonts || document.fonts.check(`${FONT_SIZE}px ${family}`);
}

/** Puts a terminal's selection on the clipboard (nothing selected: nothing happens). */
function copyText(text: string): void {
  if (!text) return;
  if (navigator.clipboard?.writeText) {
    navigator.clipboard.writeText(text).catch((error: unknown) => logOnce('the terminal could not write the clipboard', error));
    return;
  }
  // a page the clipboard API is closed to: the editing command the browser still has
  const area = document.createElement('textarea');
  area.value = text;
  document.body.append(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

/**
 * A link a program printed (an OSC 8 hyperlink: `ls --hyperlink`, a compiler's note) opens in the
 * user's browser, never in the studio's window, and only a web address does. Its text need not be
 * its address, so the user is asked first, with the address.
 */
const LINKS: ILinkHandler = {
  activate: (_event, address) => {
    let protocol = '';
    try {
      protocol = new URL(address).protocol;
    } catch {
      return;
    }
    if (protocol !== 'http:' && protocol !== 'https:') return;
    if (!window.confirm(`Open ${address} in your browser?`)) return;
    openExternal(address).catch((error: unknown) => logOnce('the terminal could not open a link', error));
  },
};

/** The marks that open and close a bracketed paste. */
const PASTE_MARKS = ['\x1b[200~', '\x1b[201~'];

/**
 * Types text into the terminal as a paste (bracketed when the shell asks for it). The bracket's
 * marks are taken out of the text first: a paste that carried the closing mark would end the
 * bracket itself, and what followed it would run as typed, before the user pressed Enter.
 */
function pasteText(term: Terminal, text: string): void {
  let plain = text;
  // taking a mark out can join the pieces of another
  while (PASTE_MARKS.some((mark) => plain.includes(mark))) plain = PASTE_MARKS.reduce((rest, mark) => rest.split(mark).join(''), plain);
  if (plain) term.paste(plain);
}

/** The clipboard's text ('' when it cannot be read). */
async function clipboardText(): Promise<string> {
  try {
    return await navigator.clipboard.readText();
  } catch (error) {
    logOnce('the terminal could not read the clipboard', error);
    return '';
  }
}

/**
 * A new `focusAsk` (above 0) puts the keyboard focus in the terminal, as a click on its tab asks.
 * `shown` false: the terminal lies out of sight (another tab in front of it); its output is held
 * for it, not drawn, until it is shown again. A terminal not laid out (its workspace or view hidden)
 * holds its output the same way, whatever `shown` says. `endedBefore`: the terminal's shell is
 * already gone when it is made (a reload ended it); it starts ended, saying this, and waits for its
 * restart as a shell that exited does. `restartFolder`: asked at each restart, with the folder the
 * shell before ran in, for the folder the new one starts in.
 */
export function TerminalView({
  target,
  label = 'Terminal',
  onStatus,
  focusAsk = 0,
  shown = true,
  endedBefore,
  restartFolder,
}: {
  target: TerminalTarget;
  label?: string;
  onStatus?: (status: TerminalStatus) => void;
  focusAsk?: number;
  shown?: boolean;
  endedBefore?: string;
  restartFolder?: (folder: string | null) => { cwd: string | null; project: string | null };
}) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef<Terminal | null>(null);
  useEffect(() => {
    if (focusAsk) live.current?.focus();
  }, [focusAsk]);
  const seenNow = useRef(shown);
  seenNow.current = shown;
  const reveal = useRef<((shown: boolean) => void) | null>(null);
  useEffect(() => reveal.current?.(shown), [shown]);
  // read when the terminal is made: a restart starts its shell as any other
  const startsEnded = useRef(target.script ? undefined : endedBefore);
  const [status, setStatus] = useState<TerminalStatus>(startsEnded.current === undefined ? 'connecting' : 'closed');
  // an interactive terminal whose shell has ended: what it says, and its restart (also on Enter)
  const [ended, setEnded] = useState<string | null>(startsEnded.current ?? null);
  const [restarted, setRestarted] = useState(false);
  const restart = useRef<(() => void) | null>(null);
  const heard = useRef(onStatus);
  heard.current = onStatus;
  const nextFolder = useRef(restartFolder);
  nextFolder.current = restartFolder;
  useEffect(() => heard.current?.(status), [status]);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const first = themed();
    const term = new Terminal({
      ...first,
      // the code font once it has loaded (below)
      fontFamily: fontReady(first.fontFamily) ? first.fontFamily : LOADING_FONT,
      minimumContrastRatio: MINIMUM_CONTRAST,
      fontSize: FONT_SIZE,
      cursorBlink: true,
      // for the character widths below (the Unicode API is a proposed one)
      allowProposedApi: true,
      allowTransparency: true,
      linkHandler: LINKS,
    });
    live.current = term;
    term.unicode.register(TERMINAL_WIDTHS);
    term.unicode.activeVersion = TERMINAL_WIDTHS.version;
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    // a paste, typed in its turn among the keys (set up with the socket's input below)
    let pasteInTurn: (text: Promise<string>) => void = () => {};
    // Ctrl+Shift+C and Ctrl+Shift+V are the clipboard's, as in other terminals (xterm would send the
    // shell a ^C and a ^V); Ctrl+C stays the shell's interrupt. Like every key xterm takes, they go no
    // further: a shortcut of the page given the same combo does not run as well.
    term.attachCustomKeyEventHandler((e) => {
      const combo = e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey ? e.code : '';
      if (combo !== 'KeyC' && combo !== 'KeyV') return true;
      e.stopPropagation();
      if (e.type === 'keydown') {
        e.preventDefault();
        if (combo === 'KeyC') copyText(term.getSelection());
        else pasteInTurn(clipboardText());
      }
      return false;
    });
    // The browser's own paste (its menu, a middle click) goes the same way as Ctrl+Shift+V, not xterm's.
    const pasted = (e: ClipboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      pasteInTurn(Promise.resolve(e.clipboardData?.getData('text/plain') ?? ''));
    };
    el.addEventListener('paste', pasted, true);
    let disposed = false;
    let socket: WebSocket | null = null;
    const sendControl = (control: Record<string, unknown>) => {
      if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(control));
    };
    const encoder = new TextEncoder();
    // a shell that ended by itself waits here for its restart (Enter or the button), in place
    let awaitingRestart = false;
    let folder = target.cwd ?? null;
    let project = target.project ?? null;
    // Output goes to xterm through the draw backlog of the socket it came on. While the terminal is
    // not shown it is held instead, and handed over once it is (or once too much is held).
    let backlog: DrawBacklog | null = null;
    const hand = (bytes: Uint8Array, done?: () => void) => {
      const counted = backlog;
      counted?.handed(bytes.length);
      term.write(bytes, () => {
        counted?.drawn(bytes.length);
        done?.();
      });
    };
    // Shown: the panel says the terminal is in front, and nothing around it (a workspace, a view
    // left behind) is laid out of sight.
    let inFront = seenNow.current;
    let laidOut = el.offsetParent !== null;
    let visible = inFront && laidOut;
    const held = new HeldOutput(() => ({ lines: (term.options.scrollback ?? SCROLLBACK) + 2 * term.rows + 1, bytes: MOST_HELD }));
    // held output handed to xterm and not yet parsed: a resize waits for it
    let releasing = 0;
    const release = () => {
      releasing++;
      hand(held.take(), () => releasing--);
    };
    const output = (bytes: Uint8Array) => {
      if (visible) hand(bytes);
      else {
        held.push(bytes);
        if (held.full) release();
      }
    };
    const note = (text: string) => output(encoder.encode(text));
    const showing = () => {
      visible = inFront && laidOut;
      if (visible && !held.empty) release();
    };
    reveal.current = (now) => {
      inFront = now;
      showing();
    };
    let lastSize = '';
    const sendSize = () => {
      const size = `${term.cols}x${term.rows}`;
      if (size === lastSize) return;
      lastSize = size;
      sendControl({ type: 'resize', cols: term.cols, rows: term.rows });
    };
    // xterm 6 moves its scrollbar's extent on a resize but not its position, and a resize made
    // while the terminal is off screen keeps the old height: the next scroll event then moves the
    // view back by the difference, and the terminal stops following its output until a wheel
    // turn. After a resize, and when the terminal is seen again, the scroll position is made to
    // agree once xterm has synced (two frames on, after its own frame callbacks): on the last
    // line if the view was there, else on its line.
    let realignFrame = 0;
    let followed = true;
    const realign = () => {
      realignFrame = 0;
      const buffer = term.buffer.active;
      const line = followed ? buffer.baseY : buffer.viewportY;
      // each move sets the view from the scrollbar's position, so after two moves they agree
      term.scrollLines(-1);
      term.scrollLines(1);
      term.scrollToLine(line);
    };
    const scheduleRealign = () => {
      if (realignFrame) return;
      followed = term.buffer.active.viewportY === term.buffer.active.baseY;
      realignFrame = requestAnimationFrame(() => {
        realignFrame = requestAnimationFrame(realign);
      });
    };
    const refit = () => {
      if (!el.offsetParent) return; // hidden: keep the last size
      // output held meanwhile came for the size before: xterm takes it first, as it would have
      if (!held.empty) release();
      if (releasing) {
        term.write(NOTHING, refit);
        return;
      }
      scheduleRealign();
      try {
        fit.fit();
      } catch {
        return;
      }
      sendSize();
    };
    // The code font is handed to xterm once its faces have loaded, and the terminal is fitted to its cells.
    let fontWanted = '';
    const drawInFont = (family: string) => {
      if (family === fontWanted) return;
      fontWanted = family;
      const apply = () => {
        if (disposed || fontWanted !== family || term.options.fontFamily === family) return;
        term.options.fontFamily = family;
        refit();
      };
      if (fontReady(family)) apply();
      else
        document.fonts.load(`${FONT_SIZE}px ${family}`).then(apply, (error: unknown) => {
          logOnce('the terminal font could not be loaded', error);
          apply();
        });
    };
    const seen = new IntersectionObserver((entries) => {
      if (entries[entries.length - 1]?.isIntersecting) scheduleRealign();
    });
    seen.observe(el);
    // a terminal put out of sight with what holds it, or back in sight, changes its size too
    const observer = new ResizeObserver(() => {
      laidOut = el.offsetParent !== null;
      showing();
      refit();
    });
    observer.observe(el);
    // The theme is painted as custom properties on the root element: a preset or a code font chosen
    // later repaints this terminal too (a new font changes its cells, so it is fitted again).
    let painted = JSON.stringify(first);
    drawInFont(first.fontFamily);
    const repaint = new MutationObserver(() => {
      const now = themed();
      const key = JSON.stringify(now);
      if (key === painted) return;
      painted = key;
      term.options.theme = now.theme;
      drawInFont(now.fontFamily);
    });
    repaint.observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
    // Keys typed before the socket is open (while the ticket is fetched, while it connects) wait here and
    // go first once it is; the shell reads them from its terminal when it is ready, as typed-ahead keys.
    let ahead: Uint8Array<ArrayBuffer>[] = [];
    // Keys and pastes as bytes; a paste larger than the server takes in one message goes in pieces, in order.
    const sendBytes = (bytes: Uint8Array<ArrayBuffer>) => {
      if (!socket || socket.readyState === WebSocket.CONNECTING) {
        ahead.push(bytes);
        return;
      }
      if (socket.readyState !== WebSocket.OPEN) return;
      for (let at = 0; at < bytes.length; at += INPUT_PIECE) socket.send(bytes.subarray(at, at + INPUT_PIECE));
    };
    // The clipboard is read in the background: keys typed meanwhile (an Enter, a Ctrl+D right after
    // Ctrl+Shift+V) wait behind the paste and go after it, as they were typed.
    const inTurn: (Uint8Array<ArrayBuffer> | Promise<string>)[] = [];
    let pasting = false;
    let pumping = false;
    const pumpInTurn = async () => {
      if (pumping) return;
      pumping = true;
      while (inTurn.length && !disposed) {
        const next = inTurn[0]!;
        if (next instanceof Uint8Array) sendBytes(next);
        else {
          const text = await next;
          if (disposed) break;
          // the paste's own bytes go out now, ahead of what waits behind it
          pasting = true;
          pasteText(term, text);
          pasting = false;
        }
        inTurn.shift();
      }
      pumping = false;
    };
    pasteInTurn = (text) => {
      inTurn.push(text);
      void pumpInTurn();
    };
    const input = (bytes: Uint8Array<ArrayBuffer>) => {
      if (pasting || !inTurn.length) sendBytes(bytes);
      else inTurn.push(bytes);
    };
    const typed = term.onData((text) => {
      if (awaitingRestart) {
        if (text === '\r') restart.current?.();
        return;
      }
      input(encoder.encode(text));
    });
    // Mouse reports in the classic encoding (a program that asked for them without SGR, as vim does)
    // come as a binary string: one byte per character, not text to encode.
    const reported = term.onBinary((data) => input(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

    // How the terminal's socket ended (or never began): a shell waits for its restart. A script's
    // run is started again from its list, not from its terminal; but a terminal that could not join
    // the run (no ticket, a broken connection) offers to join it again, as a shell's restart does.
    const endWith = (said: string, joinAgain = false) => {
      if (target.script && !joinAgain) return;
      awaitingRestart = true;
      setEnded(said);
    };
    // One socket, one shell: a restart opens another into the same terminal, the output of the one
    // before left above; it is sized as the terminal is now and starts in the same folder.
    const connect = async () => {
      let ws: WebSocket;
      try {
        const url = await (target.script ? scriptSocketAddress(target.script) : terminalSocketAddress(folder || undefined, project || undefined));
        if (disposed) return;
        ws = new WebSocket(url);
      } catch (error) {
        ahead = [];
        if (disposed) return;
        // no ticket (the server refused it or could not be reached): no socket is tried without one
        const why = error instanceof TicketError ? error.message : `${error instanceof Error ? error.message : String(error)}.`;
        logOnce('the terminal could not connect', error);
        setStatus('failed');
        note(`\r\n\x1b[31m[the terminal could not connect: ${why.replace(/\.$/, '')}]\x1b[0m\r\n`);
        endWith(`The terminal could not connect: ${why}`, true);
        return;
      }
      ws.binaryType = 'arraybuffer';
      socket = ws;
      let failed = false;
      let opened = false;
      // how the shell ended, when the server says so before the close
      let exitCode: number | null | undefined;
      // each socket counts what it handed xterm, and holds back only its own shell
      backlog = new DrawBacklog((type) => {
        if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type }));
      });
      ws.onopen = () => {
        opened = true;
        setStatus('open');
        lastSize = '';
        refit();
        if (lastSize === '') sendSize(); // hidden: the last known size
        if (target.command && !target.script) {
          const text = target.command.text.replace(/\r?\n/g, '\r') + (target.command.execute ? '\r' : '');
          sendBytes(encoder.encode(text));
        }
        const typedAhead = new Uint8Array(ahead.reduce((sum, bytes) => sum + bytes.length, 0));
        ahead.reduce((at, bytes) => (typedAhead.set(bytes, at), at + bytes.length), 0);
        ahead = [];
        if (typedAhead.length) sendBytes(typedAhead);
        term.focus();
      };
      ws.onmessage = (message) => {
        const exit = typeof message.data === 'string' && !target.script ? exitFrame(message.data) : null;
        if (exit) {
          exitCode = exit.code;
          return;
        }
        output(typeof message.data === 'string' ? encoder.encode(message.data) : new Uint8Array(message.data as ArrayBuffer));
      };
      ws.onerror = () => {
        failed = true;
      };
      ws.onclose = (event) => {
        ahead = [];
        if (disposed) return;
        let said: string;
        let joinAgain = false;
        if (event.code === SHELL_FAILED) {
          // the server says why the shell could not start
          setStatus('failed');
          note(`\r\n\x1b[31m[${event.reason || 'the shell could not start'}]\x1b[0m\r\n`);
          said = 'The shell could not start.';
        } else if (failed && !opened && project && !target.script) {
          // Refused before it opened: a page cannot read why, and the one refusal the server gives a
          // shell asked for in a project is another project open (or none).
          setStatus('failed');
          const asked = project;
          void listProjects()
            .then((listed) => listed.find((entry) => entry.active) ?? null)
            .catch((error: unknown) => {
              logOnce('the terminal: the open project was not read after a refused start', error);
              return undefined;
            })
            .then((open) => {
              if (disposed) return;
              const elsewhere = open !== undefined && open?.path !== asked;
              note(`\r\n\x1b[31m[${elsewhere ? `the project ${asked} is not the open one` : 'terminal connection error'}]\x1b[0m\r\n`);
              endWith(elsewhere ? `The project ${asked} is not the open one.` : 'The terminal lost its connection.', true);
            });
          return;
        } else if (failed) {
          setStatus('failed');
          note('\r\n\x1b[31m[terminal connection error]\x1b[0m\r\n');
          said = 'The terminal lost its connection.';
          joinAgain = true;
        } else {
          setStatus('closed');
          // the server says so when the shell itself ended (exit, Ctrl+D)
          const exited = event.reason === SHELL_EXITED;
          note(`\r\n\x1b[2m[${exited ? 'shell exited' : 'terminal disconnected'}]\x1b[0m\r\n`);
          if (!exited) said = 'The terminal was disconnected.';
          else said = exitCode === null || exitCode === undefined ? 'The shell exited.' : `The shell exited with status ${exitCode}.`;
        }
        endWith(said, joinAgain);
      };
    };
    restart.current = () => {
      if (!awaitingRestart || disposed) return;
      awaitingRestart = false;
      // keys typed while the new shell starts wait for it, as on the first start
      socket = null;
      lastSize = '';
      setEnded(null);
      setRestarted(true);
      setStatus('connecting');
      if (!target.script && nextFolder.current) ({ cwd: folder, project } = nextFolder.current(folder));
      term.focus();
      void connect();
    };
    if (startsEnded.current === undefined) void connect();
    else awaitingRestart = true;

    return () => {
      disposed = true;
      restart.current = null;
      reveal.current = null;
      cancelAnimationFrame(realignFrame);
      seen.disconnect();
      observer.disconnect();
      repaint.disconnect();
      el.removeEventListener('paste', pasted, true);
      if (live.current === term) live.current = null;
      typed.dispose();
      reported.dispose();
      socket?.close();
      term.dispose();
    };
  }, [target]);

  return (
    <div className={`terminal-view terminal-${status}`} aria-label={label} role="group" data-status={status}>
      <div className="terminal-host" ref={host} />
      {status === 'connecting' && !restarted && <div className="terminal-starting">Starting the shell…</div>}
      {ended !== null && (
        <div className="terminal-restart" role="status">
          <span>{ended}</span>
          <button className="text-button" onClick={() => restart.current?.()}>
            {target.script ? 'Connect again' : 'Restart shell'}
          </button>
          <span className="terminal-restart-key">or press Enter</span>
        </div>
      )}
    </div>
  );
}
