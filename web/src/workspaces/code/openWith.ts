// The explorer's "open in" entries: files that one of the studio's editors
// opens (offered through services/openers), for the accounts that see that editor.
import { fileOpenersFor } from '../../services/openers';
import type { MenuItem } from './ContextMenu';

export function openWithItems(path: string): MenuItem[] {
  return fileOpenersFor(path).map((opener) => ({ label: opener.label, run: () => opener.open(path) }));
}
