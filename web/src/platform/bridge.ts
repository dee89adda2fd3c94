// The desktop shell's bridge as the page uses it. Outside the desktop app the
// bridge is missing and every command falls back to a browser facility or
// refuses with a sentence that says so.

export interface BridgeChannel<T = unknown> {
  onmessage: ((message: T) => void) | null;
}

export interface BridgeWindow {
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  maximize(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  setFullscreen(on: boolean): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  onResized(handler: () => void): Promise<() => void>;
}

export type ResizeDirection = 'North' | 'South' | 'West' | 'East' | 'NorthWest' | 'NorthEast' | 'SouthWest' | 'SouthEast';

export interface Bridge {
  core?: {
    invoke(name: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
    Channel: new () => BridgeChannel;
  };
  event?: {
    listen(name: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  };
  window?: {
    getCurrent(): BridgeWindow;
  };
}

declare global {
  interface Window {
    __QUORVANE_BRIDGE__?: Bridge;
    __QUORVANE_API_BASE__?: string;
  }
}

export function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORVANE_BRIDGE__;
}

/** Inside the desktop app: the bridge's window part is present. */
export function inDesktopApp(): boolean {
  return !!bridge()?.window;
}

export function hasCore(): boolean {
  return !!bridge()?.core;
}

export class NoDesktopShell extends Error {
  constructor(message = 'no desktop shell') {
    super(message);
    this.name = 'NoDesktopShell';
  }
}

/** Calls a native command; a rejection carries the command's own sentence. */
export async function invoke<T>(name: string, args?: unknown, headers?: Record<string, string>): Promise<T> {
  const core = bridge()?.core;
  if (!core) throw new NoDesktopShell();
  try {
    return (await core.invoke(name, args, headers ? { headers } : undefined)) as T;
  } catch (error) {
    throw error instanceof Error ? error : new Error(typeof error === 'string' ? error : JSON.stringify(error));
  }
}

/** Listens to an application event; without the bridge nothing arrives. */
export async function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  const events = bridge()?.event;
  if (!events) return () => {};
  return events.listen(name, (event) => handler(event?.payload));
}

export function currentWindow(): BridgeWindow | null {
  const part = bridge()?.window;
  return part ? part.getCurrent() : null;
}
