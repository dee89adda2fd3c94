// Settings → Plugins: each installed plugin with what it adds and what its
// permissions grant, in the words the host protocol keeps for them (a name the
// studio does not know is marked: it grants nothing); install from a folder
// and uninstall.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { permissionGrant } from '../plugins/protocol';
import { readPluginListing, type BrokenPlugin, type PluginManifest } from '../../services/plugins/manifests';
import { loadPluginSurfaces, openPluginSurface, pluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { Field, OutcomeLine, refusalOf, type Outcome, type Refusal } from '../../ui/form';
import { installPlugin, uninstallPlugin } from '../../platform/api/plugins';
import { closePluginChannels } from '../../services/project';

type Listing = { status: 'loading' } | { status: 'failed'; message: string } | { status: 'ready'; plugins: PluginManifest[]; broken: BrokenPlugin[] };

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

type Manifest = PluginManifest & { source?: string; contributes?: PluginManifest['contributes'] & { knowledge?: unknown; chat?: unknown; agent?: unknown } };

/** What a plugin adds to the studio, one line each. */
function Adds({ plugin }: { plugin: Manifest }) {
  const c = plugin.contributes ?? {};
  const surfaces = c.surfaces ?? [];
  const backgrounds = c.backgrounds ?? [];
  const extras = [c.knowledge ? 'knowledge notes for agents' : null, c.chat ? 'a chat' : null, c.agent ? 'an agent' : null].filter(Boolean);
  if (!surfaces.length && !backgrounds.length && !extras.length) return <p className="plugin-permissions-none">Adds a page of its own.</p>;
  return (
    <ul className="plugin-adds" aria-label={`What ${plugin.name || plugin.id} adds`}>
      {surfaces.map((s) => (
        <li key={`s-${s.id}`}>
          Surface “{s.name || s.id}” in the Workspace menu{' '}
          <button type="button" className="link-button" onClick={() => openPluginSurface({ plugin: plugin.id, id: s.id, name: s.name || s.id, description: s.description ?? '' })}>
            Open
          </button>
        </li>
      ))}
      {backgrounds.map((b) => (
        <li key={`b-${b.id}`}>Living wallpaper “{b.name || b.id}”</li>
      ))}
      {extras.map((e) => (
        <li key={e}>{e}</li>
      ))}
    </ul>
  );
}

function InstallForm({ onInstalled }: { onInstalled: (text: string) => void }) {
  const [path, setPath] = useState('');
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [busy, setBusy] = useState(false);
  const install = async () => {
    setBusy(true);
    setRefusal(null);
    try {
      const answer = await installPlugin(path.trim());
      setPath('');
      onInstalled(`Installed ${answer?.plugin?.name || answer?.plugin?.id || 'the plugin'} ✓`);
    } catch (e) {
      // every install refusal is about the folder
      setRefusal({ ...refusalOf(e, []), field: 'path' });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="set-panel" aria-label="Install a plugin">
      <h3>Install from a folder</h3>
      <Field label="Folder" name="path" refusal={refusal} hint="The folder that holds plugin.json; it is linked, so your edits show at once." wide>
        <input
          type="text"
          aria-label="Plugin folder"
          placeholder="/home/you/my-plugin"
          value={path}
          onChange={(e) => setPath(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && path.trim() && void install()}
        />
      </Field>
      <div className="form-actions">
        <button type="button" className="text-button primary" disabled={busy || !path.trim()} onClick={() => void install()}>
          {busy ? 'Installing…' : 'Install'}
        </button>
      </div>
    </section>
  );
}

export function PluginSettings() {
  const [listing, setListing] = useState<Listing>({ status: 'loading' });
  const [round, setRound] = useState(0);
  const [outcome, setOutcome] = useState<Outcome>(null);
  // a plugin installed or uninstalled in another window is listed too
  const changes = useStore(pluginSurfaces, (s) => s.changes);
  useEffect(() => {
    let live = true;
    readPluginListing()
      .then(({ plugins, broken }) => live && setListing({ status: 'ready', plugins, broken }))
      .catch((error) => live && setListing({ status: 'failed', message: error instanceof Error ? error.message : String(error) }));
    return () => {
      live = false;
    };
  }, [round, changes]);
  const changed = (text: string, tone: 'ok' | 'error' = 'ok') => {
    setOutcome({ tone, text });
    setRound((r) => r + 1);
    loadPluginSurfaces();
  };
  const uninstall = async (plugin: { id: string; name?: string }) => {
    try {
      await uninstallPlugin(plugin.id);
      closePluginChannels(plugin.id);
      changed(`Uninstalled ${plugin.name || plugin.id}`);
    } catch (e) {
      setOutcome({ tone: 'error', text: e instanceof Error ? e.message : String(e) });
    }
  };
  return (
    <>
      <InstallForm onInstalled={(text) => changed(text)} />
      <OutcomeLine outcome={outcome} />
      <InstalledList listing={listing} uninstall={uninstall} />
      <p className="set-row-note" style={{ maxWidth: 680, marginTop: 12 }}>
        Writing your own: make a folder with a plugin.json (an id, a name, and an entry page or the surfaces and wallpapers it contributes), then install it from here. Settings → Project can start one
        in the open project.
      </p>
    </>
  );
}

/** A plugin whose plugin.json was broken (by hand): said so with why, its files left as they are. */
function BrokenEntry({ plugin, uninstall }: { plugin: BrokenPlugin; uninstall: (p: { id: string }) => Promise<void> }) {
  return (
    <section className="plugin-entry" role="listitem" aria-label={plugin.id}>
      <div className="plugin-entry-head">
        <strong>{plugin.id}</strong>
        <span className="muted">
          {plugin.source === 'builtin' ? 'built in · ' : ''}
          {plugin.id}
        </span>
      </div>
      <p className="error-text">Broken, not loaded — its plugin.json: {plugin.error}</p>
      <p className="set-row-note">Mend plugin.json in its folder, then open this list again.</p>
      {plugin.source !== 'builtin' && (
        <div className="form-actions">
          <button type="button" className="text-button" aria-label={`Uninstall ${plugin.id}`} onClick={() => void uninstall(plugin)}>
            Uninstall
          </button>
        </div>
      )}
    </section>
  );
}

function InstalledList({ listing, uninstall }: { listing: Listing; uninstall: (p: { id: string; name?: string }) => Promise<void> }) {
  if (listing.status === 'loading') return <div className="empty-note">Reading the installed plugins…</div>;
  if (listing.status === 'failed') {
    return (
      <div className="empty-note error-text" role="alert">
        The installed plugins could not be read: {listing.message}
      </div>
    );
  }
  if (!listing.plugins.length && !listing.broken.length) return <div className="empty-note">No plugin is installed yet.</div>;
  return (
    <div className="plugin-list" role="list" aria-label="Installed plugins">
      {listing.plugins.map((plugin) => (
        <section key={plugin.id} className="plugin-entry" role="listitem" aria-label={plugin.name || plugin.id}>
          <div className="plugin-entry-head">
            <strong>{plugin.name || plugin.id}</strong>
            <span className="muted">
              {(plugin as Manifest).source === 'builtin' ? 'built in · ' : ''}
              {plugin.id}
              {plugin.version ? ` · ${plugin.version}` : ''}
            </span>
          </div>
          {plugin.description && <p className="pref-description">{plugin.description}</p>}
          {plugin.warning && <p className="error-text">Not served — {plugin.warning}</p>}
          <Adds plugin={plugin} />
          <Permissions plugin={plugin} />
          {(plugin as Manifest).source !== 'builtin' && (
            <div className="form-actions">
              <button type="button" className="text-button" aria-label={`Uninstall ${plugin.name || plugin.id}`} onClick={() => void uninstall(plugin)}>
                Uninstall
              </button>
            </div>
          )}
        </section>
      ))}
      {listing.broken.map((plugin) => (
        <BrokenEntry key={`broken-${plugin.id}`} plugin={plugin} uninstall={uninstall} />
      ))}
    </div>
  );
}
