// The version workflow of a project: where its version lives, what the
// commits since the last release propose, the settings, and cutting a release.
import { useCallback, useEffect, useState } from 'react';
import { showCard } from '../../services/cards';
import { reason as errorText } from '../../base/reason';
import { gitRemote, releaseVersion, saveVersionSettings, versionStatus, type VersionConfig, type VersionStatus } from '../../platform/api/projects';
import { logOnce } from '../../services/failures';

const tagOf = (r: unknown) => (typeof r === 'string' ? r : String((r as { tag?: string; version?: string })?.tag ?? (r as { version?: string })?.version ?? ''));

export function VersionPanel({ path }: { path: string }) {
  const [status, setStatus] = useState<VersionStatus | null>(null);
  const [remote, setRemote] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [config, setConfig] = useState<VersionConfig | null>(null);
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [version, setVersion] = useState('');
  const [push, setPush] = useState(false);
  const [releaseError, setReleaseError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'settings' | 'release' | null>(null);

  const load = useCallback(() => {
    versionStatus(path)
      .then((s) => {
        setStatus(s);
        setConfig(s.config);
        setError(null);
      })
      .catch((e: unknown) => setError(errorText(e)));
    gitRemote(path)
      .then(setRemote)
      // no remote to show: the panel says so
      .catch((e: unknown) => {
        logOnce('version panel: the git remote was not read', e);
        setRemote(null);
      });
  }, [path]);
  useEffect(load, [load]);

  if (error)
    return (
      <div className="dialog-body">
        <div className="dialog-error" role="alert">
          {error}
        </div>
      </div>
    );
  if (!status || !config)
    return (
      <div className="dialog-body">
        <div className="empty-note">Reading the project’s versions…</div>
      </div>
    );

  const saveSettings = async () => {
    setBusy('settings');
    try {
      const s = await saveVersionSettings(path, config);
      setStatus(s);
      setConfig(s.config);
      setSettingsError(null);
      showCard({ key: 'version-settings', tone: 'success', title: 'Version settings saved', text: '.quorvane-version.json', lifetime: 4000 });
    } catch (e) {
      setSettingsError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const release = async () => {
    const chosen = version.trim() || status.next?.version || '';
    if (!window.confirm(`Release ${chosen || 'the current version'}? The manifests${config.changelog ? ' and CHANGELOG.md' : ''} are committed and tagged${push ? ', then pushed' : ''}.`)) return;
    setBusy('release');
    try {
      const outcome = await releaseVersion(path, version.trim() || null, push);
      setStatus(outcome.status);
      setVersion('');
      setReleaseError(outcome.push_error ? `Tagged ${outcome.tag}, but the push failed: ${outcome.push_error}` : null);
      showCard({ key: 'version-release', tone: 'success', title: `Released ${outcome.tag}`, text: outcome.pushed ? 'Committed, tagged and pushed.' : 'Committed and tagged.', lifetime: 6000 });
    } catch (e) {
      setReleaseError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const latest = status.releases.slice(0, 5).map(tagOf).filter(Boolean);
  return (
    <div className="dialog-body version-panel">
      <section>
        <div className="version-current">
          <span className="version-number">{status.current ?? 'no version yet'}</span>
          {status.mismatch && <span className="version-warning">The files disagree on the version</span>}
        </div>
        <ul className="version-files">
          {status.files.map((f) => (
            <li key={f.path}>
              <code>{f.path}</code> <span>{f.error ?? f.version ?? '—'}</span>
            </li>
          ))}
          {!status.files.length && <li className="empty-note">No manifest found (package.json, Cargo.toml, pyproject.toml, …).</li>}
        </ul>
        <div className="version-meta">
          {status.git.repo ? `${status.git.total_commits} commits${status.git.dirty ? ' · uncommitted changes' : ''}` : 'Not a git repository'}
          {remote !== undefined && ` · remote: ${remote ?? 'none'}`}
          {latest.length > 0 && ` · releases: ${latest.join(', ')}`}
        </div>
      </section>
      <section>
        <h3>Settings</h3>
        <label className="field">
          <span>Files that keep the version, one a line</span>
          <textarea
            rows={2}
            value={config.files.join('\n')}
            onChange={(e) =>
              setConfig({
                ...config,
                files: e.target.value
                  .split('\n')
                  .map((l) => l.trim())
                  .filter(Boolean),
              })
            }
          />
        </label>
        <div className="field-row">
          <label className="field">
            <span>Proposals</span>
            <select value={config.mode} onChange={(e) => setConfig({ ...config, mode: e.target.value as VersionConfig['mode'] })}>
              <option value="manual">Manual</option>
              <option value="suggest">Suggest</option>
              <option value="auto">Automatic</option>
            </select>
          </label>
          <label className="field">
            <span>Tag prefix</span>
            <input value={config.tag_prefix} onChange={(e) => setConfig({ ...config, tag_prefix: e.target.value })} />
          </label>
          <label className="field check">
            <input type="checkbox" checked={config.changelog} onChange={(e) => setConfig({ ...config, changelog: e.target.checked })} />
            <span>Write CHANGELOG.md</span>
          </label>
        </div>
        {settingsError && (
          <div className="dialog-error" role="alert">
            {settingsError}
          </div>
        )}
        <button className="text-button" disabled={busy !== null} onClick={() => void saveSettings()}>
          {busy === 'settings' ? 'Saving…' : 'Save settings'}
        </button>
      </section>
      <section>
        <h3>Release</h3>
        {status.next && (
          <div className="version-meta">
            Proposed: {status.next.version} ({status.next.bump}: {status.next.reason})
          </div>
        )}
        <div className="field-row">
          <label className="field">
            <span>Version</span>
            <input value={version} onChange={(e) => setVersion(e.target.value)} placeholder={status.next?.version ?? status.bumps.patch} />
          </label>
          <label className="field check">
            <input type="checkbox" checked={push} onChange={(e) => setPush(e.target.checked)} />
            <span>Push the tag</span>
          </label>
        </div>
        {releaseError && (
          <div className="dialog-error" role="alert">
            {releaseError}
          </div>
        )}
        <button className="text-button primary" disabled={busy !== null || !status.git.repo} onClick={() => void release()}>
          {busy === 'release' ? 'Releasing…' : 'Release…'}
        </button>
      </section>
    </div>
  );
}
