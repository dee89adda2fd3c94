// The explorer's "open in" entries: files that one of the studio's editors
// opens, offered to the accounts that see that editor.
import { accountStore } from '../../platform/account';
import { openDesignInEditor } from '../design/file';
import { DESIGN_EXTENSION } from '../design/model';
import type { MenuItem } from './ContextMenu';

export function openWithItems(path: string): MenuItem[] {
  const developer = accountStore.getState().user?.is_quorvane_dev === true;
  if (developer && path.toLowerCase().endsWith(DESIGN_EXTENSION)) return [{ label: 'Open in Design Editor', run: () => openDesignInEditor(path) }];
  return [];
}
