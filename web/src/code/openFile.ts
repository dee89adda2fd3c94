import { openChannel } from '../boot/bootstrap';
import { api } from '../net/http';
import { appStore } from '../state/app';

function channelId(kind: string, path: string): string {
  let h = 0;
  for (let i = 0; i < path.length; i++) h = (h * 31 + path.charCodeAt(i)) | 0;
  return `${kind}-${(h >>> 0).toString(36)}`;
}

/** Opens (or selects) the tab that shows a project file as code. */
export function openFile(path: string): void {
  appStore.setState({ selectedPath: path });
  void api.put('/api/ui-state/explorer-selected', path).catch(() => {});
  const name = path.split('/').pop() || path;
  void openChannel({ id: channelId('file', path), label: name, icon: 'file', target_type: 'file', target_path: path, view_mode: 'code' });
}

export function openDirectory(path: string, label: string): void {
  void openChannel({ id: channelId('dir', path), label, icon: 'folder', target_type: 'directory', target_path: path, view_mode: 'visual' });
}
