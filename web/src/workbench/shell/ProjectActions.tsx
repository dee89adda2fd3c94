// What the Project menu does to the open project besides opening: rename,
// remove from the list, the version workflow, and the live preview.
import { useState } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { X } from 'lucide-react';
import { appStore, useApp, type TreeNode } from '../../services/app';
import { closeCard, showCard } from '../../services/cards';
import { refreshProject } from '../../services/project';
import { VersionPanel } from './VersionPanel';
import { useSubmit } from '../../ui/useSubmit';
import { reason as errorText } from '../../base/reason';
import { listLivePreviews, removeProject as removeFromList, renameProject, startLivePreview, stopLivePreview } from '../../platform/api/projects';
import { on } from '../../platform/bus';
import { logFailure } from '../../services/failures';
import { useEscapeCloses } from './useEscape';

type Dialog = 'rename' | 'version' | null;
export const projectDialog = createStore<{ open: Dialog }>(() => ({ open: null }));
export const openProjectAction = (open: Dialog) => projectDialog.setState({ open });
const close = () => projectDialog.setState({ open: null });

/** The one preview running, so the menu can offer to stop it. */
export const previewStore = createStore<{ port: number; url: string } | null>(() => null);

// The server keeps its previews running across a reload of the page, and
// another window may start or stop one: each connection, and each opening of
// the Project menu, asks which run, so the menu stops the one running rather
// than offer another, and offers to start one when none runs.
export function readRunningPreviews(): void {
  listLivePreviews().then(({ previews }) => {
    const running = previews[0] ?? null;
    const held = previewStore.getState();
    if (held && previews.some((p) => p.port === held.port)) return;
    // The card of a preview stopped elsewhere no longer names a running one.
    if (held) closeCard('live-preview');
    previewStore.setState(running, true);
  }, logFailure('the running live previews were not read'));
}
on('server:connected', readRunningPreviews);

function hasRootIndex(tree: TreeNode[]): boolean {
  const top = tree.length === 1 && tree[0]!.children && (tree[0]!.id === '.' || tree[0]!.id === '') ? tree[0]!.children! : tree;
  return top.some((n) => !n.children && n.name === 'index.html');
}

export async function startPreview(): Promise<void> {
  const path = hasRootIndex(appStore.getState().tree) ? 'index.html' : '';
  try {
    const started = await startLivePreview(path);
    previewStore.setState(started, true);
    showCard({
      key: 'live-preview',
      tone: 'success',
      title: 'Live preview running',
      text: started.url,
      actions: [{ label: 'Open', run: () => window.open(started.url, '_blank', 'noopener') }],
    });
  } catch (e) {
    showCard({ key: 'live-preview', tone: 'error', title: 'The live preview did not start', text: errorText(e) });
  }
}

export async function stopPreview(): Promise<void> {
  const running = previewStore.getState();
  if (!running) return;
  try {
    await stopLivePreview(running.port);
    previewStore.setState(null, true);
    showCard({ key: 'live-preview', tone: 'info', title: 'Live preview stopped', text: running.url, lifetime: 4000 });
  } catch (e) {
    showCard({ key: 'live-preview', tone: 'error', title: 'The live preview did not stop', text: errorText(e) });
  }
}

export async function removeProject(path: string, label: string): Promise<void> {
  if (!window.confirm(`Remove “${label}” from the project list? Its folder and files stay on disk.`)) return;
  try {
    await removeFromList(path);
    showCard({ key: 'project-remove', tone: 'info', title: 'Removed from the list', text: path, lifetime: 4000 });
    await refreshProject();
  } catch (e) {
    showCard({ key: 'project-remove', tone: 'error', title: 'The project was not removed', text: errorText(e) });
  }
}

function RenameDialog({ path, label }: { path: string; label: string }) {
  const [value, setValue] = useState(label);
  const { busy, error, run } = useSubmit();
  const submit = () =>
    run(async () => {
      await renameProject(path, value);
      await refreshProject();
      close();
    });
  return (
    <form
      className="dialog-body"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <label className="field">
        <span>Name shown for {path}</span>
        <input autoFocus value={value} onChange={(e) => setValue(e.target.value)} aria-invalid={!!error} aria-describedby={error ? 'rename-error' : undefined} />
      </label>
      {error && (
        <div id="rename-error" className="dialog-error" role="alert">
          {error}
        </div>
      )}
      <footer className="dialog-footer">
        <button type="button" className="text-button" onClick={close}>
          Cancel
        </button>
        <button type="submit" className="text-button primary" disabled={busy}>
          {busy ? 'Renaming…' : 'Rename'}
        </button>
      </footer>
    </form>
  );
}

export function ProjectDialogs() {
  const open = useStore(projectDialog, (s) => s.open);
  const project = useApp((s) => s.project);
  useEscapeCloses(!!open, close);
  if (!open || !project) return null;
  const label = project.label || project.path.split('/').pop() || project.path;
  const title = open === 'rename' ? 'Rename the project' : `Versions of ${label}`;
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className={`dialog${open === 'version' ? ' dialog-wide' : ''}`} role="dialog" aria-modal="true" aria-label={title}>
        <header className="dialog-header">
          <span>{title}</span>
          <button className="icon-button" aria-label="Close" onClick={close}>
            <X size={14} />
          </button>
        </header>
        {open === 'rename' ? <RenameDialog path={project.path} label={label} /> : <VersionPanel path={project.path} />}
      </div>
    </div>
  );
}
