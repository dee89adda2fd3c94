// What each workspace offers the others, registered in services/ at start so
// that no workspace imports another.
import { accountStore } from '../platform/account';
import { offerFileOpener } from '../services/openers';
import { openDesignInEditor } from '../workspaces/design/file';
import { DESIGN_EXTENSION } from '../workspaces/design/model';

export function offerWorkspaceActions(): void {
  offerFileOpener({
    label: 'Open in Design Editor',
    // the Design Editor is shown to developer accounts only
    opens: (path) => accountStore.getState().user?.is_quorvane_dev === true && path.toLowerCase().endsWith(DESIGN_EXTENSION),
    open: openDesignInEditor,
  });
}
