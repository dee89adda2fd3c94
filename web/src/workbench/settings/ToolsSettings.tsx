// Settings → Tools: each tab its own page.
import { NativeToolsTab } from './tools/NativeToolsTab';
import { CustomToolsTab } from './tools/CustomToolsTab';

export function ToolsSettings({ tab }: { tab: string | null }) {
  return tab === 'Custom Tools' ? <CustomToolsTab /> : <NativeToolsTab />;
}
