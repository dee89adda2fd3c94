// The speech vendors: their keys, their voices (found, added and removed on
// the account), a test line played as it streams, and which vendors can hear.
import { useState } from 'react';
import { useStore } from 'zustand';
import { Play, Plus, Search, Trash2 } from 'lucide-react';
import { loadedValue, useLoad } from '../../../ui/load';
import { accountStore } from '../../../platform/account';
import { playPcm } from '../../../services/speech/speech';
import { SignInButton, SignInIfAsked } from '../../../ui/SignIn';
import { ConnectionState, errorText, Group, KeyField, ReadNote, useRowAction } from './parts';
import * as speech from '../../../platform/api/speech';
import { useApp } from '../../../services/app';
import { dropPreference, keepPreference, usePreferenceStored } from '../../../services/preferences';
import { chooseVoice } from '../../../services/speech/voice';

type Voice = speech.Voice;

export type SpeechVendor = speech.SpeechVendor;

type FoundRow = speech.VoiceFound;

const TEST_LINE = 'Hello from Quorvane Studio. This is how this voice sounds.';

function voiceWords(v: Voice): string {
  return [v.name, [v.gender, v.accent, v.language].filter(Boolean).join(', ')].filter(Boolean).join(' — ');
}

const VOICE = 'speech.voice';

// The voice picker: for the provider the studio speaks with, the voice it speaks with ("speech.voice",
// with a way back to the provider's own); for another, only the voice of the test line.
function TestLine({ vendor, inUse }: { vendor: SpeechVendor; inUse: boolean }) {
  const voices = vendor.voices ?? [];
  const own = vendor.default_voice ?? voices[0]?.id ?? '';
  const [tried, setTried] = useState(own);
  const studio = useApp((s) => s.preferences?.[VOICE]);
  const studioSet = usePreferenceStored(VOICE);
  // a stored voice this provider does not have is not the one it speaks with (chooseVoice leaves it)
  const studioVoice = typeof studio === 'string' && voices.some((v) => v.id === studio) ? studio : own;
  const voice = inUse ? studioVoice : tried;
  const setVoice = (id: string) => (inUse ? keepPreference(VOICE, id, 'The speaking voice') : setTried(id));
  const ownName = voices.find((v) => v.id === own)?.name ?? own;
  const [state, setState] = useState<{ phase: 'idle' | 'speaking' | 'done' | 'failed'; note?: string }>({ phase: 'idle' });
  const speak = async () => {
    setState({ phase: 'speaking' });
    try {
      const response = await speech.speak(vendor.id, { text: TEST_LINE, ...(voice ? { voice } : {}) });
      const seconds = await playPcm(response);
      setState({ phase: 'done', note: `Played ${seconds.toFixed(1)} s.` });
    } catch (e) {
      setState({ phase: 'failed', note: errorText(e) });
    }
  };
  return (
    <div className="speech-test">
      {voices.length > 0 && (
        <select className="field-look" aria-label={`${vendor.display_name} voice`} value={voice} onChange={(e) => setVoice(e.target.value)}>
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {voiceWords(v)}
            </option>
          ))}
        </select>
      )}
      {inUse && voices.length > 0 && (
        <>
          <button
            type="button"
            className="text-button"
            aria-label={`${vendor.display_name} voice: default (${ownName})`}
            disabled={!studioSet}
            onClick={() => dropPreference(VOICE, 'The speaking voice')}
          >
            {`Default voice (${ownName})`}
          </button>
          <span className="models-hint">The studio speaks with this voice.</span>
        </>
      )}
      <button type="button" className="text-button" disabled={state.phase === 'speaking'} onClick={() => void speak()}>
        <Play size={12} aria-hidden="true" /> {state.phase === 'speaking' ? 'Speaking…' : 'Speak a test line'}
      </button>
      {state.phase === 'done' && (
        <span className="speech-test-note" role="status">
          {state.note}
        </span>
      )}
      {state.phase === 'failed' && (
        <span className="key-field-error" role="alert">
          {state.note}
        </span>
      )}
    </div>
  );
}

function Voices({ vendor, changed }: { vendor: SpeechVendor; changed: () => void }) {
  const signedIn = useStore(accountStore, (s) => s.token !== null);
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<{ status: 'idle' | 'finding' | 'ready' | 'failed'; rows: FoundRow[]; note?: string }>({ status: 'idle', rows: [] });
  const [error, setError] = useState<string | null>(null);
  const added = (vendor.voices ?? []).filter((v) => v.added);
  const act = async (run: () => Promise<unknown>) => {
    setError(null);
    try {
      await run();
      changed();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const find = async () => {
    if (!query.trim()) return;
    setFound({ status: 'finding', rows: [] });
    try {
      const answer = await speech.findVoices(vendor.id, query.trim());
      setFound({ status: 'ready', rows: answer?.voices ?? [] });
    } catch (e) {
      setFound({ status: 'failed', rows: [], note: errorText(e) });
    }
  };
  return (
    <div className="speech-voices">
      {added.length > 0 && (
        <ul className="speech-voice-list" aria-label={`${vendor.display_name} added voices`}>
          {added.map((v) => (
            <li key={v.id}>
              <span>{voiceWords(v)}</span>
              <button type="button" className="icon-button" aria-label={`Remove ${v.name}`} onClick={() => void act(() => speech.removeVoice(vendor.id, v.id))}>
                <Trash2 size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {vendor.finds_voices &&
        (signedIn ? (
          <form
            className="speech-find"
            onSubmit={(e) => {
              e.preventDefault();
              void find();
            }}
          >
            <input
              className="field-look"
              type="search"
              aria-label={`Find a ${vendor.display_name} voice`}
              placeholder="Find a voice by name, id or link"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <button type="submit" className="text-button" disabled={found.status === 'finding'}>
              <Search size={12} aria-hidden="true" /> {found.status === 'finding' ? 'Finding…' : 'Find'}
            </button>
          </form>
        ) : (
          <div className="speech-signin">
            <span>Added voices are kept on your Quorvane account.</span>
            <SignInButton label="Sign in to add voices" />
          </div>
        ))}
      {found.status === 'failed' && <ReadNote error>{found.note}</ReadNote>}
      {found.status === 'ready' && !found.rows.length && <ReadNote>No voice matches “{query.trim()}”.</ReadNote>}
      {found.rows.length > 0 && (
        <ul className="speech-voice-list" aria-label={`${vendor.display_name} voices found`}>
          {found.rows.map((r) => (
            <li key={r.voice.id}>
              <span>
                {voiceWords(r.voice)}
                {r.author && <span className="models-hint"> by {r.author}</span>}
              </span>
              {r.on_list ? (
                <span className="models-hint">On your list</span>
              ) : (
                <button type="button" className="text-button" onClick={() => void act(() => speech.addVoice(vendor.id, r.voice.id).then(() => setFound({ status: 'idle', rows: [] })))}>
                  <Plus size={12} aria-hidden="true" /> Add
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {error && (
        <ReadNote error>
          {error}
          <SignInIfAsked text={error} />
        </ReadNote>
      )}
    </div>
  );
}

function Vendor({ vendor, inUse, changed }: { vendor: SpeechVendor; inUse: boolean; changed: () => void }) {
  const forget = useRowAction(changed);
  return (
    <div className="models-row" role="group" aria-label={vendor.display_name}>
      <div className="models-row-head">
        <span className="provider-icon provider-icon-letter" aria-hidden="true">
          {vendor.display_name.slice(0, 1)}
        </span>
        <div className="models-row-title">
          <div className="models-row-name">{vendor.display_name}</div>
          <div className="models-row-sub">{(vendor.voices ?? []).length === 1 ? '1 voice' : `${(vendor.voices ?? []).length} voices`}</div>
        </div>
        <ConnectionState on={vendor.configured === true} hint={vendor.key_hint} />
      </div>
      <KeyField
        name={vendor.display_name}
        set={vendor.configured === true}
        save={async (key) => {
          await speech.storeSpeechKey(vendor.id, key, 60_000);
          changed();
        }}
      />
      {vendor.configured && (
        <>
          <TestLine vendor={vendor} inUse={inUse} />
          <Voices vendor={vendor} changed={changed} />
          <div className="models-row-actions">
            <button type="button" className="text-button danger" onClick={() => void forget.run(() => speech.removeSpeechKey(vendor.id))}>
              Disconnect
            </button>
          </div>
        </>
      )}
      {forget.error && <ReadNote error>{forget.error}</ReadNote>}
    </div>
  );
}

type HearingVendor = speech.HearingVendor;

function Hearing({ serial }: { serial: number }) {
  // read again in front too: a key another window kept or removed changes who can hear
  const [read] = useLoad((signal) => speech.listHearingVendors(signal).then((a) => a?.providers ?? []), [serial], { keep: true, inFront: true });
  if (read.state === 'failed') return <ReadNote error>{read.error}</ReadNote>;
  if (read.state === 'loading') return <ReadNote>Reading who can hear…</ReadNote>;
  const rows: HearingVendor[] = read.value;
  return (
    <div className="models-row" role="group" aria-label="Hearing">
      <div className="models-row-name">Hearing</div>
      <div className="models-row-sub models-row-wrap">Dictation turns speech into text through any of these with a key: the speech keys above, or the OpenRouter and Venice connections.</div>
      <ul className="hearing-list" aria-label="Hearing vendors">
        {rows.map((r) => (
          <li key={r.id} className={r.configured ? 'on' : ''}>
            <span className="hearing-dot" aria-hidden="true" />
            {r.display_name}
            <span className="models-hint">{r.configured ? 'ready' : r.key_home === 'providers' ? 'connect it under Providers' : 'needs its speech key'}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function SpeechProviders({ serial }: { serial: number }) {
  const [changes, setChanges] = useState(0);
  const [read] = useLoad(() => speech.listSpeechVendors(), [changes], { keep: true, inFront: true });
  const answer = loadedValue(read, null);
  const changed = () => setChanges((n) => n + 1);
  // the provider the studio speaks with (the chosen one with a key, else the first with one)
  const prefs = useApp((s) => s.preferences);
  const speaking = chooseVoice(answer?.providers ?? [], prefs)?.provider ?? null;
  return (
    <Group title="Speech providers" description="Voices for the agents and for dictation. Keys are checked with the vendor before they are kept.">
      {read.state === 'loading' && <ReadNote>Reading the speech providers…</ReadNote>}
      {read.state === 'failed' && <ReadNote error>{read.error}</ReadNote>}
      {answer?.voices_error && <ReadNote>Your added voices could not be read: {answer.voices_error}</ReadNote>}
      {(answer?.providers ?? []).map((v) => (
        <Vendor key={v.id} vendor={v} inUse={v.configured === true && v.id === speaking} changed={changed} />
      ))}
      {read.state === 'ready' && <Hearing serial={serial + changes} />}
    </Group>
  );
}
