// The Checkpoints tab: opened from the Project menu and the explorer.
import { openChannel } from '../../services/project';

export const CHECKPOINTS_TARGET = 'checkpoints';

export function openCheckpoints(): void {
  void openChannel({ id: 'checkpoints', label: 'Checkpoints', icon: 'history', target_type: CHECKPOINTS_TARGET, target_path: '', view_mode: 'code' });
}
