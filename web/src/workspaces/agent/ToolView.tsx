// A tool call of a turn: its name and state in one line, opened to its input
// and result. A command shows its command line and output as text; an edit
// or a written file shows the file's lines as a diff.
import { useMemo, useState } from 'react';
import { ChevronRight, FilePen, TerminalSquare } from 'lucide-react';
import type { Item } from './items';
import { fileEdit, type FileEdit } from '../../base/lineDiff';
import { showUnseen } from '../../base/commandText';

type ToolItem = Extract<Item, { kind: 'tool' }>;

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export interface CommandInput {
  command: string;
  /** the folder it runs in, when the agent says */
  cwd: string | null;
}

const COMMAND_KEYS = new Set(['command', 'cwd', 'description', 'timeout']);

/**
 * The command of a shell tool's input, or null: a shell tool's (Bash,
 * run_command), a command with its argument list, or an input that is only a
 * command and its folder (how an ACP agent's command reads, whatever its name).
 */
export function commandOf(name: string, input: unknown, shell = false): CommandInput | null {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  const o = input as Record<string, unknown>;
  if (typeof o.command !== 'string') return null;
  const named = shell || /^(bash|shell|run_command|terminal|execute)$/i.test(name);
  if (!named && !Array.isArray(o.args) && !Object.keys(o).every((k) => COMMAND_KEYS.has(k))) return null;
  const command = [o.command, ...(Array.isArray(o.args) ? o.args.map(String) : [])].join(' ');
  return { command, cwd: typeof o.cwd === 'string' && o.cwd !== '' ? o.cwd : null };
}

export function CommandView({ command }: { command: CommandInput }) {
  return (
    <>
      <pre className="turn-tool-command">$ {showUnseen(command.command)}</pre>
      {command.cwd && (
        <div className="turn-tool-folder">
          in <code>{showUnseen(command.cwd)}</code>
        </div>
      )}
    </>
  );
}

/** A page tool answers JSON with the command's output in it; the output is what a user reads. */
function outputText(output: string): string {
  const o = parsed(output);
  if (o && typeof o === 'object' && !Array.isArray(o)) {
    const r = o as Record<string, unknown>;
    const parts = [r.stdout, r.stderr, r.output].filter((v): v is string => typeof v === 'string' && v !== '');
    if (parts.length) return parts.join('\n');
  }
  return output;
}

function DiffView({ edit }: { edit: FileEdit }) {
  return (
    <div className="turn-diff" role="group" aria-label={`Changes to ${edit.path}`}>
      <div className="turn-diff-head">
        <span className="turn-diff-path">{edit.path}</span>
        <span className="diff-added">+{edit.added}</span>
        <span className="diff-removed">−{edit.removed}</span>
      </div>
      <pre className="turn-diff-lines">
        {edit.lines.map((line, i) => (
          <div key={i} className={line.op === '+' ? 'diff-add' : line.op === '-' ? 'diff-del' : 'diff-same'}>
            <span className="diff-op" aria-hidden="true">
              {line.op}
            </span>
            {line.text || ' '}
          </div>
        ))}
      </pre>
    </div>
  );
}

// What the user opened or closed lasts while its row is out of view (a long conversation draws only the rows in view).
const opened = new Map<string, boolean>();

/** Open or closed as the user left it under `key` (when given), else `initial`. */
export function useKeptOpen(key: string | undefined, initial: boolean): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(() => (key !== undefined ? (opened.get(key) ?? initial) : initial));
  return [
    open,
    (next) => {
      if (key !== undefined) opened.set(key, next);
      setOpen(next);
    },
  ];
}

export function ToolView({ item, openKey }: { item: ToolItem; openKey?: string }) {
  const input = useMemo(() => parsed(item.input), [item.input]);
  const edit = useMemo(() => fileEdit(input), [input]);
  const command = commandOf(item.name, input);
  // An edit is what the user wants to see: it opens by itself.
  const [open, setOpen] = useKeptOpen(openKey, edit !== null);
  const state = item.state === 'done' ? (item.isError ? 'failed' : 'done') : item.state === 'aborted' ? 'stopped' : item.agent === 'running' ? 'agent at work…' : 'running…';
  // an ACP agent names a command's call by the command itself
  const label = item.name === 'run_command' ? 'Terminal' : command && item.name === command.command ? 'Command' : item.name;
  // an agent's line says what it was sent to do
  const task = item.agent && input && typeof input === 'object' && typeof (input as Record<string, unknown>).description === 'string' ? String((input as Record<string, unknown>).description) : null;
  const summary = edit ? edit.path.split('/').pop() : (command?.command ?? task);
  return (
    <div className={`turn-tool tool-${item.isError ? 'error' : item.state}`}>
      <button className="turn-tool-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={12} className={open ? 'turned' : ''} aria-hidden="true" />
        {edit ? <FilePen size={12} aria-hidden="true" /> : command ? <TerminalSquare size={12} aria-hidden="true" /> : null}
        <span className="turn-tool-name">{label}</span>
        {summary && <span className="turn-tool-summary">{summary}</span>}
        <span className="turn-tool-state">{state}</span>
      </button>
      {open && (
        <div className="turn-tool-body">
          {edit ? <DiffView edit={edit} /> : command ? <CommandView command={command} /> : item.input && <pre>{item.input}</pre>}
          {item.output && <pre className="turn-tool-output">{outputText(item.output)}</pre>}
        </div>
      )}
    </div>
  );
}
