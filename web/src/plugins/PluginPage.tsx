// A plugin's page as a studio surface: its manifest read from the server, its
// page framed with scripts and forms only, and the host protocol attached.
import { useEffect, useRef, useState } from 'react';
import { api } from '../net/http';
import { serverBase } from '../net/bases';
import { FrameHost } from './host';

interface Manifest {
  id: string;
  name: string;
  permissions?: string[];
  contributes?: { surfaces?: { id: string; name: string }[] };
}

export function PluginPage({ target }: { target: string }) {
  const [pluginId, surfaceId = ''] = target.split('/');
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    api
      .get<{ plugins?: Manifest[] }>('/api/plugins')
      .then((answer) => {
        if (!live) return;
        const found = answer.plugins?.find((p) => p.id === pluginId);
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
    const host = new FrameHost({ frame: frame.current, pluginId: manifest.id, pluginName: manifest.name, contributionId: surfaceId, surface: 'panel', permissions: manifest.permissions ?? [] });
    host.attach();
    const onVisibility = () => host.setVisibility(!document.hidden, document.hidden ? 'window-hidden' : 'mounted');
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      host.detach();
    };
  }, [manifest, surfaceId]);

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
      title={manifest.name}
      src={`${serverBase}/plugin/${encodeURIComponent(manifest.id)}/`}
      sandbox="allow-scripts allow-forms"
      style={{ width: '100%', height: '100%', border: 0, display: 'block', background: 'transparent' }}
    />
  );
}
