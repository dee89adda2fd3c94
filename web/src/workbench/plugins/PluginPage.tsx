// A plugin's page as a studio surface: its manifest read from the server, its
// page framed with scripts and forms only, and the host protocol attached.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { readInstalledPlugins, type PluginManifest } from '../../services/plugins/manifests';
import { pluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { logOnce } from '../../base/logOnce';
import { serverBase } from '../../platform/bases';
import { FrameHost } from './host';

/** `front` is false while the page's tab is behind another: the frame stays
 *  alive (a plugin keeps its state across tab switches) and hears "tab-hidden". */
function reportVisibility(host: FrameHost, front: boolean): void {
  if (document.hidden) host.setVisibility(false, 'window-hidden');
  else if (!front) host.setVisibility(false, 'tab-hidden');
  else host.setVisibility(true, 'mounted');
}

export function PluginPage({ target, front = true }: { target: string; front?: boolean }) {
  const [pluginId, surfaceId = ''] = target.split('/');
  const [manifest, setManifest] = useState<PluginManifest | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const host = useRef<FrameHost | null>(null);
  const inFront = useRef(front);
  inFront.current = front;

  useEffect(() => {
    let live = true;
    readInstalledPlugins()
      .then((plugins) => {
        if (!live) return;
        const found = plugins.find((p) => p.id === pluginId);
        if (found) setManifest(found);
        else setFailure(`The plugin ${pluginId} is not installed any more.`);
      })
      .catch((error) => live && setFailure(`The plugin could not be loaded: ${error instanceof Error ? error.message : String(error)}`));
    return () => {
      live = false;
    };
  }, [pluginId]);

  useEffect(() => {
    if (!manifest || !frame.current) return;
    const element = frame.current;
    const attached = new FrameHost({
      frame: element,
      pluginId: manifest.id,
      pluginName: manifest.name || manifest.id,
      contributionId: surfaceId,
      surface: 'panel',
      permissions: manifest.permissions ?? [],
    });
    host.current = attached;
    // a page mounted behind another tab, or in a hidden window, is told so first
    reportVisibility(attached, inFront.current);
    // the host listens before the page is loaded: a page that posts
    // "plugin:ready" from its first script is heard
    attached.attach();
    element.src = `${serverBase}/plugin/${encodeURIComponent(manifest.id)}/`;
    const onVisibility = () => reportVisibility(attached, inFront.current);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      host.current = null;
      attached.detach();
    };
  }, [manifest, surfaceId]);

  // Installed again (in any window), the plugin's page keeps running and is
  // held to the permissions its manifest now lists.
  const changes = useStore(pluginSurfaces, (s) => s.changes);
  useEffect(() => {
    if (!changes) return;
    let live = true;
    readInstalledPlugins()
      .then((plugins) => {
        const found = plugins.find((p) => p.id === pluginId);
        if (live && found) host.current?.setPermissions(found.permissions ?? []);
      })
      .catch((error) => logOnce(`the permissions of the plugin ${pluginId} were not read again:`, error));
    return () => {
      live = false;
    };
  }, [changes, pluginId]);

  const wasFront = useRef(front);
  useEffect(() => {
    if (wasFront.current === front) return;
    wasFront.current = front;
    if (host.current) reportVisibility(host.current, front);
  }, [front]);

  if (failure) {
    return (
      <div className="surface-placeholder" role="alert">
        <h2>Plugin</h2>
        <p>{failure}</p>
      </div>
    );
  }
  if (!manifest) {
    return (
      <div className="surface-placeholder" role="status">
        <p>Loading the plugin…</p>
      </div>
    );
  }
  return (
    <iframe
      ref={frame}
      className="plugin-frame"
      title={manifest.name || manifest.id}
      // src is set once the host listens (above)
      sandbox="allow-scripts allow-forms"
      style={{ width: '100%', height: '100%', border: 0, display: 'block', background: 'transparent' }}
    />
  );
}
