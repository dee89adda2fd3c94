// One framed plugin page (or wallpaper, or theme section) on the studio's
// side of the protocol. Messages count only when they come from this frame's
// own window; the frame never gets same-origin rights, so it cannot reach the
// desktop bridge.
import { on } from '../../platform/bus';
import { hostEvent, isEnvelope, permits, rpcAnswer, STUDIO_EVENTS, themeIsLight, unknownPermissions, CALL_PERMISSIONS, PROTOCOL } from './protocol';
import { workspace } from './workspace';
import { pageClosed } from '../../services/plugins/lending';
import { pluginAgents } from './pluginAgentHost';
import { appStore } from '../../services/app';

export type FrameSurface = 'panel' | 'background';

export interface FrameHostOptions {
  frame: HTMLIFrameElement;
  pluginId: string;
  /** the name the user knows the plugin by */
  pluginName?: string;
  contributionId: string;
  surface: FrameSurface;
  permissions: string[];
  section?: string;
}

let pages = 0;

export function currentTheme() {
  const css = getComputedStyle(document.documentElement);
  const read = (name: string) => css.getPropertyValue(name).trim();
  const surface = read('--theme-surface');
  return {
    accent: read('--theme-accent'),
    surface,
    text: read('--theme-text'),
    textSecondary: read('--theme-text-secondary'),
    border: read('--theme-border'),
    elevated: read('--theme-elevated'),
    light: themeIsLight(surface),
  };
}

export class FrameHost {
  readonly pageId = `page-${++pages}`;
  private ready = false;
  private subscriptions = new Set<string>();
  private stops: (() => void)[] = [];
  private visible = { visible: true, reason: 'mounted' };
  private permissions: string[];

  constructor(private readonly options: FrameHostOptions) {
    this.permissions = options.permissions;
    for (const name of unknownPermissions(options.permissions)) console.warn(`[plugins] manifest requests unknown permission: "${name}"`);
  }

  /**
   * The plugin's manifest as installed now (installed again, say): its
   * calls and events from here on, and the subscriptions it no longer
   * permits dropped. The page itself runs on.
   */
  setPermissions(permissions: string[]): void {
    if (permissions.length === this.permissions.length && permissions.every((p, i) => p === this.permissions[i])) return;
    this.permissions = permissions;
    for (const name of unknownPermissions(permissions)) console.warn(`[plugins] manifest requests unknown permission: "${name}"`);
    for (const name of [...this.subscriptions]) if (!permits(permissions, name, STUDIO_EVENTS)) this.subscriptions.delete(name);
  }

  attach(): void {
    const listener = (event: MessageEvent) => this.receive(event);
    window.addEventListener('message', listener);
    this.stops.push(() => window.removeEventListener('message', listener));
    this.stops.push(on('server:store', (event) => this.storeChanged(event)));
    pluginAgents.pageOpened({ pageId: this.pageId, pluginId: this.options.pluginId, surface: this.options.surface, send: (type, payload) => this.ready && this.post(hostEvent(type, payload)) });
    // the theme follows the preferences, whoever changed them; the project
    // event follows the page's own project, which is taken up only after the
    // server's event about it
    this.stops.push(
      appStore.subscribe((state, before) => {
        if (this.ready && state.preferences !== before.preferences) this.post(hostEvent('host:theme', currentTheme()));
        if (state.project && state.project.path !== before.project?.path) this.projectChanged(state.project);
      }),
    );
  }

  detach(): void {
    for (const stop of this.stops.splice(0)) stop();
    pageClosed(this.pageId);
    pluginAgents.pageClosed(this.pageId);
  }

  setVisibility(visible: boolean, reason: string): void {
    this.visible = { visible, reason };
    if (this.ready) this.post(hostEvent('host:visibility', this.visible));
  }

  private post(message: unknown): void {
    this.options.frame.contentWindow?.postMessage(message, '*');
  }

  private receive(event: MessageEvent): void {
    if (!event.source || event.source !== this.options.frame.contentWindow) return;
    const data = event.data;
    if (!isEnvelope(data)) return;
    if (data.kind === 'event') {
      if (data.type === 'plugin:ready' || data.type === 'ext:ready') {
        this.ready = true;
        this.post(hostEvent('host:init', this.initPayload()));
        this.post(hostEvent('host:visibility', this.visible));
      } else if (data.type === 'plugin:error') {
        const message = (data.payload as { message?: unknown } | undefined)?.message;
        console.warn(`[plugins] ${this.options.pluginId}:`, typeof message === 'string' && message ? message : 'plugin reported an error');
      }
      return;
    }
    if (data.kind === 'rpc-req') void this.answer(data);
  }

  private initPayload() {
    const { pluginId, contributionId, surface, section } = this.options;
    return {
      app: 'quorvane-studio',
      protocol: PROTOCOL,
      surface,
      pluginId,
      contributionId,
      ...(surface === 'panel' ? workspace() : {}),
      ...(section ? { section } : {}),
      theme: currentTheme(),
    };
  }

  private async answer(request: Record<string, unknown>): Promise<void> {
    const { id, method } = request;
    if (id === undefined || id === null || typeof method !== 'string' || !method) return;
    const params = (typeof request.params === 'object' && request.params !== null ? request.params : {}) as Record<string, unknown>;
    const permissions = this.permissions;
    if (method === 'subscribe' || method === 'unsubscribe') {
      const names = Array.isArray(params.events) ? params.events.filter((e): e is string => typeof e === 'string') : [];
      const refused: string[] = [];
      for (const name of names) {
        if (method === 'unsubscribe') this.subscriptions.delete(name);
        else if (permits(permissions, name, STUDIO_EVENTS)) this.subscriptions.add(name);
        else if (!refused.includes(name)) refused.push(name);
      }
      const result = method === 'subscribe' ? { subscribed: [...this.subscriptions], refused } : { subscribed: [...this.subscriptions] };
      this.post(rpcAnswer(id, { ok: true, result }));
      return;
    }
    if (!permits(permissions, method, CALL_PERMISSIONS)) {
      this.post(rpcAnswer(id, { ok: false, error: `Unknown method: ${method}` }));
      return;
    }
    try {
      // the call catalogue loads with a page's first call, not with the studio
      const { runCall } = await import('./calls');
      const result = await runCall(method, params, {
        pluginId: this.options.pluginId,
        pageId: this.pageId,
        pluginName: this.options.pluginName,
        // the frame holds the focus only while the window itself has it
        hasFocus: () => document.hasFocus() && document.activeElement === this.options.frame,
        sendEvent: (type, payload) => this.post(hostEvent(type, payload)),
      });
      this.post(rpcAnswer(id, { ok: true, result: result ?? null }));
    } catch (error) {
      this.post(rpcAnswer(id, { ok: false, error: error instanceof Error ? error.message : String(error) }));
    }
  }

  private send(type: string, payload: unknown): void {
    if (this.ready && this.subscriptions.has(type)) this.post(hostEvent(type, payload));
  }

  private storeChanged(event: unknown): void {
    const e = event as { type?: string; payload?: { path?: unknown; kind?: unknown; origin?: unknown } };
    if (e?.payload?.origin !== 'watcher' || typeof e.payload.path !== 'string') return;
    this.send('workspace:file-changed', {
      path: e.payload.path.replace(/\\/g, '/'),
      kind: e.payload.kind === 'directory' ? 'directory' : 'file',
      change: e.type === 'deleted' ? 'removed' : 'written',
    });
  }

  private projectChanged(project: { path: string; label?: unknown }): void {
    this.send('workspace:project-changed', { workspace: project.path, project: (typeof project.label === 'string' && project.label) || project.path });
  }
}
