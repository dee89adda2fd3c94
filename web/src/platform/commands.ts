// The native commands the page calls, with their browser fallbacks.
import { bridge, hasCore, inDesktopApp, invoke, NoDesktopShell, type BridgeChannel } from './bridge';
import { base64ToBytes, bytesToBase64 } from '../base/base64';
import { logFailure } from '../base/logOnce';
import { takePageToken, takeTasksToken } from './pageToken';

// ---- tokens: once per load; a rejection counts as null -----------------------

let localTokenPromise: Promise<string | null> | null = null;
let vizedeTokenPromise: Promise<string | null> | null = null;

function tokenCall(name: string): Promise<string | null> {
  if (!hasCore()) return Promise.resolve(null);
  return invoke<unknown>(name).then(
    (value) => (typeof value === 'string' && value ? value : null),
    () => null,
  );
}

/** The server's token: the desktop's (local_token), or without the bridge the one the served page's address carried. */
export function localToken(): Promise<string | null> {
  localTokenPromise ??= hasCore() ? tokenCall('local_token') : Promise.resolve(takePageToken());
  return localTokenPromise;
}

/**
 * The task daemon's token: the desktop's (vizede_token), or without the bridge
 * the one the served page's address carried. `force` asks again (after the
 * daemon refused the token it had).
 */
export function vizedeToken(force = false): Promise<string | null> {
  if (!hasCore()) return Promise.resolve(takeTasksToken());
  if (force || !vizedeTokenPromise) vizedeTokenPromise = tokenCall('vizede_token');
  return vizedeTokenPromise;
}

// ---- files outside the project ----------------------------------------------

export interface ExternalFile {
  content: string;
  path: string;
  binary: boolean;
  size?: number;
}

export function readExternalFile(path: string, projectRoot: string | null): Promise<ExternalFile> {
  if (!hasCore()) return Promise.reject(new Error(`${path} is outside the project. The browser build reads only the project's own files — open it in the Quorvane desktop app.`));
  return invoke('read_external_file', { path, projectRoot });
}

export async function readExternalBytes(path: string, projectRoot: string | null): Promise<Uint8Array> {
  if (!hasCore()) throw new Error(`${path} is outside the project. The browser build shows only the project's own images — open it in the Quorvane desktop app.`);
  return toBytes(await invoke('read_external_bytes', { path, projectRoot }));
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error('the desktop app answered no bytes');
}

// ---- update -----------------------------------------------------------------

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes?: string;
  date?: string;
}

export function updateCheck(): Promise<UpdateInfo | null> {
  return invoke('update_check');
}

export function updateInstall(): Promise<void> {
  return invoke('update_install');
}

// ---- clipboard and images ---------------------------------------------------

export interface ClipboardPicture {
  mimeType: string;
  dataBase64: string;
  width?: number;
  height?: number;
  originalWidth?: number;
  originalHeight?: number;
}

export function readClipboardImage(): Promise<ClipboardPicture | null> {
  return invoke('read_clipboard_image');
}

export async function writeClipboardImage(bytes: Uint8Array, type = 'image/png'): Promise<void> {
  if (inDesktopApp() && !hasCore()) throw new Error('the desktop shell is not reachable');
  if (hasCore()) {
    await invoke('write_clipboard_image', bytes);
    return;
  }
  const clipboard = navigator.clipboard as Clipboard | undefined;
  if (!clipboard?.write || typeof ClipboardItem === 'undefined') throw new Error('this window cannot write pictures to the clipboard');
  const blob = new Blob([bytes as BlobPart], { type: type || 'image/png' });
  await clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
}

export async function shrinkImageBytes(bytes: Uint8Array, type: string): Promise<ClipboardPicture> {
  if (hasCore()) return invoke('shrink_image_bytes', bytes);
  return { mimeType: type, dataBase64: bytesToBase64(bytes), width: 0, height: 0 };
}

// ---- opening and saving -----------------------------------------------------

export async function openExternal(url: string): Promise<void> {
  if (hasCore()) {
    await invoke('open_external', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export async function openFileBytes(name: string, base64: string, type = 'application/octet-stream'): Promise<void> {
  if (hasCore()) {
    await invoke('open_file_bytes', { name, base64 });
    return;
  }
  window.open(`data:${type};base64,${base64}`, '_blank', 'noopener,noreferrer');
}

function browserDownload(filename: string, bytesB64: string): void {
  const url = URL.createObjectURL(new Blob([base64ToBytes(bytesB64)]));
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** Saves into the downloads folder; the saved path, or null where the browser downloads it. */
export async function saveDownload(filename: string, bytesB64: string): Promise<string | null> {
  if (hasCore()) return invoke<string>('save_download', { filename, bytesB64 });
  browserDownload(filename, bytesB64);
  return null;
}

export async function saveMediaImage(filename: string, bytesB64: string): Promise<string | null> {
  if (hasCore()) return invoke<string>('save_media_image', { filename, bytesB64 });
  browserDownload(filename, bytesB64);
  return null;
}

// ---- machine vitals ----------------------------------------------------------

export interface MachineSample {
  cpu?: { name?: string; cores?: number; threads?: number; machinePct?: number | null; appPct?: number | null };
  memory?: { used?: number; total?: number; app?: number };
  gpu?: { name?: string; busyPct?: number; busyScope?: 'studio' | 'machine'; clockMhz?: number; celsius?: number; memUsed?: number; memTotal?: number; source?: string } | null;
  temps?: { kind: string; label: string; celsius: number }[];
  fans?: { label: string; rpm: number | null; pct: number | null }[];
  battery?: { percent: number; state: string; minutesLeft: number | null } | null;
  os?: { name?: string; family?: string; arch?: string; kernel?: string };
}

export async function machineSample(): Promise<MachineSample | null> {
  try {
    return (await invoke<MachineSample | null>('machine_sample')) ?? null;
  } catch {
    return null;
  }
}

export function machineStop(): void {
  // a failed stop is ignored: the sampler ends with the window
  invoke('machine_stop').catch(logFailure('machine_stop failed; ignored'));
}

// ---- recorder ----------------------------------------------------------------

export interface RecorderSupport {
  supported: boolean;
  reason: string | null;
  how: 'shell' | 'webview';
}

export async function recorderSupported(): Promise<RecorderSupport | null> {
  if (!hasCore()) return null;
  return invoke('recorder_supported');
}

export interface RecorderStartAnswer {
  width: number;
  height: number;
  source: 'screen' | 'window';
  encoder: string;
  sound: boolean;
  note: string | null;
}

export function recorderStart(args: { projectRoot: string; name: string; systemSound: boolean; microphone: boolean }): Promise<RecorderStartAnswer> {
  if (!hasCore()) return Promise.reject(new Error('Recording needs the Quorvane desktop app.'));
  return invoke('recorder_start', args);
}

export async function recorderStop(): Promise<boolean> {
  if (!hasCore()) return false;
  return invoke('recorder_stop');
}

export function recorderFileOpen(projectRoot: string, name: string, kind: 'mp4' | 'webm'): Promise<{ id: number; file: string }> {
  return invoke('recorder_file_open', { projectRoot, name, kind });
}

export function recorderFileAppend(id: number, chunk: Uint8Array): Promise<unknown> {
  return invoke('recorder_file_append', chunk, { 'x-recording': String(id) });
}

export function recorderFileClose(id: number, keep: boolean): Promise<{ file: string; bytes: number }> {
  return invoke('recorder_file_close', { id, keep });
}

// ---- pixels ------------------------------------------------------------------

const NO_PIXEL_ENGINE = 'Filters run in the Quorvane desktop app; this browser tab has no pixel engine to run them.';

function pixelCall<T>(name: string, args: unknown, headers?: Record<string, string>): Promise<T> {
  if (!hasCore()) return Promise.reject(new Error(NO_PIXEL_ENGINE));
  return invoke<T>(name, args, headers);
}

export function pixelsHold(rgba: Uint8Array, width: number, height: number): Promise<{ handle: number }> {
  return pixelCall('pixels_hold', rgba, { 'x-width': String(width), 'x-height': String(height) });
}

export interface PixelArea {
  x: number;
  y: number;
  w: number;
  h: number;
}

export async function pixelsFilter(handle: number, filter: string, params: Record<string, number>, area: PixelArea, proxyEdge: number | null): Promise<Uint8Array> {
  return toBytes(await pixelCall('pixels_filter', { handle, filter, params, area, proxyEdge }));
}

export async function pixelsHeal(body: Uint8Array, width: number, height: number): Promise<Uint8Array> {
  return toBytes(await pixelCall('pixels_heal', body, { 'x-width': String(width), 'x-height': String(height) }));
}

export function pixelsRelease(handle: number): void {
  // a failed release is ignored: the desktop lets held pixels go with the page
  pixelCall('pixels_release', { handle }).catch(logFailure('pixels_release failed; ignored'));
}

// ---- composer ----------------------------------------------------------------

export const COMPOSER_NEEDS_DESKTOP = 'The Agent Composer runs flows in the Quorvane desktop app; open it there.';

export function composerCall<T>(name: string, args?: unknown): Promise<T> {
  if (!hasCore()) return Promise.reject(new Error(COMPOSER_NEEDS_DESKTOP));
  return invoke<T>(name, args);
}

export function newChannel(): BridgeChannel {
  const core = bridge()?.core;
  if (!core) throw new NoDesktopShell(COMPOSER_NEEDS_DESKTOP);
  return new core.Channel();
}
