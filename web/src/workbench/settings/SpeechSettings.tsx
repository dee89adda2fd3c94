// Settings → Studio → Speech: whether the studio speaks and how much, the
// speech providers with their keys, and the voice to speak with.
import { useState } from 'react';
import { useApp } from '../../services/app';
import { LoadView, useLoad } from '../../ui/load';
import { writePref } from '../../services/theme/themeState';
import { saveUiState } from './theme/themeWrites';
import { Field, Switch, type Refusal } from '../../ui/form';
import * as speech from '../../platform/api/speech';
import { tryAction } from '../../services/failures';
import { chooseVoice } from '../../services/speech/voice';

type SpeechProvider = speech.SpeechVendor;

function ProviderRow({ p, chosen, reload }: { p: SpeechProvider; chosen: boolean; reload: () => void }) {
  const [key, setKey] = useState('');
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [busy, setBusy] = useState(false);
  const name = p.display_name || p.id;
  const save = async () => {
    setBusy(true);
    setRefusal(null);
    try {
      await speech.storeSpeechKey(p.id, key, 30_000);
      setKey('');
      reload();
    } catch (e) {
      setRefusal({ field: 'api_key', message: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="set-row" role="listitem" aria-label={name}>
      <div className="set-row-text">
        <div className="set-row-title">
          <strong>{name}</strong>
          {p.configured ? <span className="set-badge ok">key {p.key_hint ?? 'saved'}</span> : <span className="set-badge">no key</span>}
          {chosen && <span className="set-badge">speaks</span>}
        </div>
        {!p.configured && (
          <Field label="API key" name="api_key" refusal={refusal} group>
            <span className="form-actions" style={{ marginTop: 0 }}>
              <input type="password" autoComplete="off" aria-label={`Key of ${name}`} style={{ flex: 1 }} value={key} onChange={(e) => setKey(e.target.value)} />
              <button type="button" className="text-button primary" disabled={busy || !key.trim()} onClick={() => void save()}>
                {busy ? 'Checking…' : 'Save key'}
              </button>
            </span>
          </Field>
        )}
      </div>
      <div className="set-row-controls">
        {p.configured && (
          <>
            {!chosen && (
              <button type="button" className="text-button" onClick={() => void tryAction('speech-provider', 'The speaking voice was not chosen', () => writePref('speech.provider', p.id))}>
                Speak with it
              </button>
            )}
            <button
              type="button"
              className="text-button"
              aria-label={`Remove the key of ${name}`}
              onClick={() => void tryAction(`speech-key-${p.id}`, 'The key was not removed', () => speech.removeSpeechKey(p.id)).then((ok) => ok && reload())}
            >
              Remove key
            </button>
          </>
        )}
      </div>
    </div>
  );
}

export function SpeechSettings(_props: { tab: string | null }) {
  const enabled = useApp((s) => s.uiState['speech.enabled'] === 'true');
  const reads = useApp((s) => (s.uiState['speech.reads'] === 'full' ? 'full' : 'chosen'));
  const prefs = useApp((s) => s.preferences);
  const [loaded, reload] = useLoad(() => speech.listSpeechVendors().then((a) => a?.providers ?? []), [], { keep: true, inFront: true });
  return (
    <>
      <div className="pref-list" style={{ marginBottom: 16 }}>
        <div className="pref-row">
          <div className="pref-text">
            <div className="pref-label">Speak</div>
            <div className="pref-description">The studio says its answers aloud.</div>
          </div>
          <div className="pref-control">
            <Switch label="Speak" checked={enabled} onChange={(on) => saveUiState('speech.enabled', on ? 'true' : 'false')} />
          </div>
        </div>
        <div className="pref-row">
          <div className="pref-text">
            <div className="pref-label">What is read</div>
            {/* The Studio agent's tools are its door's and the page's: no speak tool, so it chooses no line to say. */}
            <div className="pref-description">Every answer whole, or only what the agent chooses to say. The Studio agent says nothing of its own: it is heard only with every answer.</div>
          </div>
          <div className="pref-control">
            <select aria-label="What is read" value={reads} disabled={!enabled} onChange={(e) => saveUiState('speech.reads', e.target.value)}>
              <option value="chosen">what the agent chooses</option>
              <option value="full">every answer</option>
            </select>
          </div>
        </div>
      </div>
      <div className="set-head">
        <h3>Voices</h3>
      </div>
      <LoadView loaded={loaded} what="the speech providers" retry={reload} isEmpty={(l) => l.length === 0} empty="This server offers no speech providers.">
        {(providers) => (
          <div className="set-list" role="list" aria-label="Speech providers">
            {providers.map((p) => (
              <ProviderRow key={p.id} p={p} chosen={p.configured === true && chooseVoice(providers, prefs)?.provider === p.id} reload={reload} />
            ))}
          </div>
        )}
      </LoadView>
    </>
  );
}
