import { useEffect, useRef, useState } from 'react';
import { basicSetup } from 'codemirror';
import { EditorView, keymap } from '@codemirror/view';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { Save } from 'lucide-react';
import { api } from '../net/http';
import { showCard } from '../state/cards';
import { connectLanguageServer } from './lsp';
import { editorLook } from './editorLook';
import { revealStore } from './openFile';

interface FileContent {
  binary: boolean;
  content: string;
  language: string | null;
  path: string;
  size?: number;
}

async function languageFor(path: string): Promise<Extension> {
  const ext = path.split('.').pop()?.toLowerCase() ?? '';
  switch (ext) {
    case 'js':
    case 'mjs':
    case 'cjs':
    case 'jsx':
      return (await import('@codemirror/lang-javascript')).javascript({ jsx: true });
    case 'ts':
    case 'mts':
    case 'cts':
    case 'tsx':
      return (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: ext === 'tsx' });
    case 'py':
      return (await import('@codemirror/lang-python')).python();
    case 'rs':
      return (await import('@codemirror/lang-rust')).rust();
    case 'c':
    case 'h':
    case 'cc':
    case 'cpp':
    case 'cxx':
    case 'hpp':
    case 'hh':
      return (await import('@codemirror/lang-cpp')).cpp();
    case 'json':
      return (await import('@codemirror/lang-json')).json();
    case 'md':
    case 'markdown':
      return (await import('@codemirror/lang-markdown')).markdown();
    case 'css':
      return (await import('@codemirror/lang-css')).css();
    case 'html':
    case 'htm':
      return (await import('@codemirror/lang-html')).html();
    default:
      return [];
  }
}

/** Moves the cursor to the line asked for, once, if it is for this file. */
function revealPending(view: EditorView, path: string): void {
  const want = revealStore.getState();
  if (!want || want.path !== path) return;
  revealStore.setState(null, true);
  const line = view.state.doc.line(Math.min(want.line, view.state.doc.lines));
  view.dispatch({ selection: { anchor: line.from }, effects: EditorView.scrollIntoView(line.from, { y: 'center' }) });
  view.focus();
}

export function FileView({ path }: { path: string }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const saved = useRef('');
  const [state, setState] = useState<{ status: 'loading' | 'ready' | 'binary' | 'error'; message?: string; language?: string | null }>({ status: 'loading' });
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const v = view.current;
    if (!v) return;
    const content = v.state.doc.toString();
    setSaving(true);
    try {
      await api.put(`/api/file-content/${encodeURIComponent(path)}`, { content });
      saved.current = content;
      setDirty(v.state.doc.toString() !== content);
    } catch (error) {
      showCard({ key: `save-${path}`, tone: 'error', title: `${path.split('/').pop()} was not saved`, text: error instanceof Error ? error.message : String(error) });
    } finally {
      setSaving(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    let cancelled = false;
    let disconnect: (() => void) | null = null;
    setState({ status: 'loading' });
    setDirty(false);
    (async () => {
      let file: FileContent;
      try {
        file = await api.get<FileContent>(`/api/file-content/${encodeURIComponent(path)}`, { timeoutMs: 30_000 });
      } catch (error) {
        if (!cancelled) setState({ status: 'error', message: error instanceof Error ? error.message : String(error) });
        return;
      }
      if (cancelled) return;
      if (file.binary) {
        setState({ status: 'binary', message: `${file.size ?? 0} bytes` });
        return;
      }
      const language = await languageFor(path);
      if (cancelled || !host.current) return;
      saved.current = file.content;
      const lsp = new Compartment();
      view.current = new EditorView({
        parent: host.current,
        state: EditorState.create({
          doc: file.content,
          extensions: [
            basicSetup,
            language,
            editorLook,
            lsp.of([]),
            keymap.of([{ key: 'Mod-s', preventDefault: true, run: () => (void saveRef.current(), true) }]),
            EditorView.updateListener.of((u) => u.docChanged && setDirty(u.state.doc.toString() !== saved.current)),
          ],
        }),
      });
      setState({ status: 'ready', language: file.language });
      revealPending(view.current, path);
      disconnect = connectLanguageServer(view.current, lsp, path);
    })();
    return () => {
      cancelled = true;
      disconnect?.();
      view.current?.destroy();
      view.current = null;
    };
  }, [path]);

  useEffect(
    () =>
      revealStore.subscribe(() => {
        if (view.current) revealPending(view.current, path);
      }),
    [path],
  );

  return (
    <div className="file-view">
      <header className="file-header">
        <span className="file-path" title={path}>
          {path}
        </span>
        {state.language && <span className="file-language">{state.language}</span>}
        <span className="spacer" />
        {dirty && <span className="file-dirty">Unsaved</span>}
        <button className="text-button" disabled={!dirty || saving} onClick={() => void save()} title="Save (Ctrl+S)">
          <Save size={13} aria-hidden="true" /> {saving ? 'Saving…' : 'Save'}
        </button>
      </header>
      <div className="file-body">
        {state.status === 'loading' && <div className="empty-note">Opening {path.split('/').pop()}…</div>}
        {state.status === 'error' && (
          <div className="empty-note error-text" role="alert">
            {state.message}
          </div>
        )}
        {state.status === 'binary' && <div className="empty-note">This file is not text ({state.message}).</div>}
        <div className="editor-host" ref={host} data-testid="code-editor" hidden={state.status !== 'ready'} />
      </div>
    </div>
  );
}
