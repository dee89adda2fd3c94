// Settings → Plugins: each installed plugin with what its permissions grant,
// in the words the host protocol keeps for them. A name the studio does not
// know is marked: it grants nothing.
import { useEffect, useState } from 'react';
import { permissionGrant } from '../plugins/protocol';
import { readInstalledPlugins, type PluginManifest } from '../plugins/manifests';

type Listing = { status: 'loading' } | { status: 'failed'; message: string } | { status: 'ready'; plugins: PluginManifest[] };

function Permissions({ plugin }: { plugin: PluginManifest }) {
  const names = [...new Set(plugin.permissions ?? [])];
  if (!names.length) return <p className="plugin-permissions-none">Asks for no permissions.</p>;
  return (
    <ul className="plugin-permissions" aria-label={`What ${plugin.name || plugin.id} may do`}>
      {names.map((name) => {
        const grant = permissionGrant(name);
        return (
          <li key={name} className={grant === null ? 'unknown' : undefined}>
            <span className="plugin-permission-text">{grant ?? 'Unknown permission — grants nothing'}</span>
            <code className="plugin-permission-name">{name}</code>
          </li>
        );
      })}
    </ul>
  );
}

export function PluginSettings() {
  const [listing, setListing] = useState<Listing>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    readInstalledPlugins()
      .then((plugins) => live && setListing({ status: 'ready', plugins }))
      .catch((error) => live && setListing({ status: 'failed', message: error instanceof Error ? error.message : String(error) }));
    return () => {
      live = false;
    };
  }, []);
  if (listing.status === 'loading') return <div className="empty-note">Reading the installed plugins…</div>;
  if (listing.status === 'failed') {
    return (
      <div className="empty-note error-text" role="alert">
        The installed plugins could not be read: {listing.message}
      </div>
    );
  }
  if (!listing.plugins.length) return <div className="empty-note">No plugin is installed yet.</div>;
  return (
    <div className="plugin-list" role="list" aria-label="Installed plugins">
      {listing.plugins.map((plugin) => (
        <section key={plugin.id} className="plugin-entry" role="listitem" aria-label={plugin.name || plugin.id}>
          <div className="plugin-entry-head">
            <strong>{plugin.name || plugin.id}</strong>
            <span className="muted">
              {plugin.id}
              {plugin.version ? ` · ${plugin.version}` : ''}
            </span>
          </div>
          {plugin.description && <p className="pref-description">{plugin.description}</p>}
          <Permissions plugin={plugin} />
        </section>
      ))}
    </div>
  );
}
