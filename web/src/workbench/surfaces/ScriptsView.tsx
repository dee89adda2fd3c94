// Scripts: the project's package scripts and the user's saved scripts, each
// started, stopped, restarted and followed in a terminal attached to its output.
import { Play, RotateCw, Square, SquareTerminal, X } from 'lucide-react';
import { appStore, type Channel } from '../../services/app';
import { TerminalView } from '../../ui/TerminalView';
import { EditDelete, OutcomeLine } from '../../ui/form';
import { runKey, runStateText, SAVED_DIR, type PackageScripts, type SavedScript, type ScriptRun } from './scripts/scriptRuns';
import { useScriptsSurface, type ScriptsController } from './scripts/useScriptsSurface';
import { SavedScriptForm } from './scripts/SavedScriptForm';
import '../../ui/settings.css';
import { stopScript } from '../../platform/api/scripts';
import { tryAction } from '../../services/failures';

function RunState({ run }: { run: ScriptRun | undefined }) {
  if (!run) return null;
  const tone = run.state === 'running' ? 'ok' : run.state === 'failed' ? 'error' : '';
  const text = runStateText(run);
  return (
    <>
      <span className={`set-badge ${tone}`}>{text}</span>
      {run.url && run.state === 'running' && (
        <a className="set-code" href={run.url} target="_blank" rel="noreferrer">
          {run.url}
        </a>
      )}
    </>
  );
}

function RunButtons({ run, start, attach }: { run: ScriptRun | undefined; start: (restart: boolean) => void; attach: () => void }) {
  const running = run?.state === 'running';
  const label = run?.script ?? '';
  return (
    <div className="set-row-controls">
      {running ? (
        <>
          <button type="button" className="icon-button" aria-label={`Restart ${label}`} title="Restart" onClick={() => start(true)}>
            <RotateCw size={13} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={`Stop ${label}`}
            title="Stop"
            onClick={() => void tryAction('script-stop', 'The script did not stop', () => stopScript(run, appStore.getState().project?.path))}
          >
            <Square size={12} />
          </button>
        </>
      ) : (
        <button type="button" className="icon-button" aria-label="Start" title="Start" onClick={() => start(false)}>
          <Play size={13} />
        </button>
      )}
      {run && (
        <button type="button" className="icon-button" aria-label={`Output of ${label}`} title="Attach to the output" onClick={attach}>
          <SquareTerminal size={13} />
        </button>
      )}
    </div>
  );
}

export function ScriptsSurface(_props: { channel: Channel }) {
  const c = useScriptsSurface();
  const { state, failure, attached } = c;
  if (!c.project)
    return (
      <Frame>
        <div className="empty-note">Open a project to see its scripts.</div>
      </Frame>
    );
  if (failure && !state)
    return (
      <Frame>
        <div className="empty-note error-text" role="alert">
          The scripts could not be read: {failure}
        </div>
      </Frame>
    );
  if (!state)
    return (
      <Frame>
        <div className="empty-note" role="status">
          Reading the scripts…
        </div>
      </Frame>
    );
  return (
    <Frame>
      <OutcomeLine outcome={c.outcome} />
      <div className="surface-columns">
        <PackageList c={c} packages={state.packages} />
        <SavedScripts c={c} saved={state.saved} />
      </div>
      {attached && (
        <section className="set-panel scripts-attached" aria-label={`Output of ${attached.title}`} style={{ maxWidth: 1100, marginTop: 16 }}>
          <div className="set-head" style={{ maxWidth: 'none', margin: '0 0 8px' }}>
            <h3>{attached.title}</h3>
            <button type="button" className="icon-button" aria-label="Close the output" onClick={c.detach}>
              <X size={13} />
            </button>
          </div>
          <div style={{ height: 280 }}>
            <TerminalView key={runKey(attached.target.script!)} target={attached.target} label={`Script ${attached.title}`} />
          </div>
        </section>
      )}
    </Frame>
  );
}

function PackageList({ c, packages }: { c: ScriptsController; packages: PackageScripts[] }) {
  return (
    <section className="set-panel" aria-label="Package scripts">
      <h3>Package scripts</h3>
      {packages.length === 0 ? (
        <p className="set-row-note">No package.json with scripts in this project.</p>
      ) : (
        packages.map((pkg) => (
          <div key={pkg.dir} style={{ marginBottom: 10 }}>
            <div className="form-label">
              {pkg.name || pkg.dir || 'root'} {pkg.dir && pkg.dir !== '.' ? `· ${pkg.dir}` : ''} · {pkg.manager ?? 'npm'}
            </div>
            <div className="set-list" role="list" aria-label={`Scripts of ${pkg.name || pkg.dir || 'the root'}`} style={{ margin: '4px 0 0' }}>
              {pkg.scripts.map((s) => {
                const run = c.runOf(pkg.dir, s.name);
                return (
                  <div key={s.name} className="set-row" role="listitem" aria-label={s.name}>
                    <div className="set-row-text">
                      <div className="set-row-title">
                        <code>{s.name}</code>
                        <RunState run={run} />
                      </div>
                      <div className="set-row-note">
                        <code>{s.command}</code>
                      </div>
                    </div>
                    <RunButtons run={run} start={(restart) => void c.startPackage(pkg.dir, s.name, restart)} attach={() => run && c.attach(run, s.name)} />
                  </div>
                );
              })}
            </div>
          </div>
        ))
      )}
    </section>
  );
}

function SavedScripts({ c, saved }: { c: ScriptsController; saved: SavedScript[] }) {
  const { editing } = c;
  return (
    <section className="set-panel" aria-label="Saved scripts">
      <div className="set-head" style={{ margin: '0 0 8px' }}>
        <h3>Saved scripts</h3>
        <button type="button" className="text-button" onClick={() => c.edit(null)}>
          Save a script…
        </button>
      </div>
      {saved.length === 0 ? (
        <p className="set-row-note">No saved scripts yet: save a command you run often, with {'{placeholders}'} for what changes.</p>
      ) : (
        <div className="set-list" role="list" aria-label="Saved scripts" style={{ margin: 0 }}>
          {saved.map((s) => (
            <SavedRow key={s.id} c={c} script={s} />
          ))}
        </div>
      )}
      {editing && (
        <div style={{ marginTop: 12 }}>
          <SavedScriptForm key={`${c.editingKeep}:${editing.script?.id ?? 'new'}`} keep={c.editingKeep} initial={editing.script} onSaved={c.saved} onCancel={c.stopEditing} />
        </div>
      )}
    </section>
  );
}

function SavedRow({ c, script: s }: { c: ScriptsController; script: SavedScript }) {
  const run = c.runOf(SAVED_DIR, s.id);
  return (
    <div className="set-row" role="listitem" aria-label={s.title}>
      <div className="set-row-text">
        <div className="set-row-title">
          <strong>{s.title}</strong>
          {s.dangerous && <span className="set-badge error">dangerous</span>}
          {s.saved_by?.kind === 'agent' && <span className="set-badge">saved by an agent</span>}
          <RunState run={run} />
        </div>
        <div className="set-row-note">
          <code>{s.command}</code>
        </div>
        {(s.placeholders ?? []).map((name) => (
          <label key={name} className="form-check" style={{ marginTop: 4 }}>
            <span className="set-code">{name}</span>
            <input
              className="form-input"
              style={{ width: 160 }}
              aria-label={`Value of ${name}`}
              placeholder={s.params?.[name] ?? ''}
              value={c.valueOf(s.id, name)}
              onChange={(e) => c.setValue(s.id, name, e.target.value)}
            />
          </label>
        ))}
      </div>
      <div className="set-row-controls">
        <button type="button" className="icon-button" aria-label={`Run ${s.title}`} title={run?.state === 'running' ? 'Restart' : 'Run'} onClick={() => void c.runSaved(s, run?.state === 'running')}>
          {run?.state === 'running' ? <RotateCw size={13} /> : <Play size={13} />}
        </button>
        {run?.state === 'running' && (
          <button
            type="button"
            className="icon-button"
            aria-label={`Stop ${s.title}`}
            onClick={() => void tryAction('script-stop', 'The script did not stop', () => stopScript(run, appStore.getState().project?.path))}
          >
            <Square size={12} />
          </button>
        )}
        {run && (
          <button type="button" className="icon-button" aria-label={`Output of ${s.title}`} onClick={() => c.attach(run, s.title)}>
            <SquareTerminal size={13} />
          </button>
        )}
        <EditDelete name={s.title} onEdit={() => c.edit(s)} onDelete={() => void c.remove(s)} />
      </div>
    </div>
  );
}

function Frame({ children }: { children: React.ReactNode }) {
  return (
    <div className="surface-page" aria-label="Scripts">
      <h2>Scripts</h2>
      <p className="settings-description">The project's package scripts and your saved scripts: start, stop, restart, and follow their output.</p>
      {children}
    </div>
  );
}
