// Update offers: a check 20 s after start, then every 3 hours; each version is
// offered once per page load.
import { hasCore, listen } from '../platform/bridge';
import { updateCheck, updateInstall, type UpdateInfo } from '../platform/commands';
import { closeCard, showCard } from './cards';

const offered = new Set<string>();
let dialogOpen = false;
let offerHandler: (info: UpdateInfo) => void = (info) =>
  showCard({
    key: `update-${info.version}`,
    tone: 'info',
    title: `Quorvane ${info.version} is ready`,
    text: info.notes?.trim() || `You have ${info.currentVersion}.`,
    actions: [
      { label: 'Install and restart', run: () => void installUpdate(info.version) },
      { label: 'Later', run: () => closeCard(`update-${info.version}`) },
    ],
  });

export function onUpdateOffer(handler: (info: UpdateInfo) => void): void {
  offerHandler = handler;
}

export function setUpdateDialogOpen(open: boolean): void {
  dialogOpen = open;
}

export async function checkForUpdate(): Promise<void> {
  if (dialogOpen || !hasCore()) return;
  const info = await updateCheck().catch(() => null);
  if (!info || offered.has(info.version)) return;
  offered.add(info.version);
  offerHandler(info);
}

export function startUpdateChecks(): void {
  if (!hasCore()) return;
  setTimeout(() => void checkForUpdate(), 20_000);
  setInterval(() => void checkForUpdate(), 3 * 60 * 60 * 1000);
}

export function progressText(version: string, downloaded: number, total: number | null): string {
  if (total && total > 0) return `Downloading ${version} · ${Math.min(100, Math.floor((downloaded / total) * 100))}%`;
  return `Downloading ${version} · ${(downloaded / 1_048_576).toFixed(1)} MB`;
}

export async function installUpdate(version: string): Promise<void> {
  const key = `update-${version}`;
  showCard({ key, tone: 'progress', title: `Quorvane ${version}`, text: progressText(version, 0, null), progress: 0 });
  const stop = await listen('update-progress', (payload) => {
    const p = payload as { downloaded?: unknown; total?: unknown } | null;
    if (!p || typeof p.downloaded !== 'number') return;
    const total = typeof p.total === 'number' ? p.total : null;
    showCard({ key, tone: 'progress', title: `Quorvane ${version}`, text: progressText(version, p.downloaded, total), ...(total ? { progress: p.downloaded / total } : {}) });
  });
  try {
    await updateInstall();
  } catch (error) {
    closeCard(key);
    showCard({ key, tone: 'error', title: 'Update failed', text: `Quorvane ${version} was not installed: ${error instanceof Error ? error.message : String(error)}` });
  } finally {
    stop();
  }
}
