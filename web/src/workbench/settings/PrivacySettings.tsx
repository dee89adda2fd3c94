// Settings → Privacy: what leaves this machine. The switches live on the
// account, so they need one; signed out, everything stays here.
import { useState } from 'react';
import { useStore } from 'zustand';
import { accountStore } from '../../platform/account';
import { changePrivacy, privacyStore, type Privacy } from '../../services/privacy';
import { SignInButton, SignInIfAsked } from '../../ui/SignIn';
import { SERVICE_TURNS_SEND } from '../../services/models/service';

const SWITCHES: { key: keyof Privacy; label: string; description: string }[] = [
  {
    key: 'localOnly',
    label: 'Everything stays on this machine',
    description: `Nothing of your projects or conversations is sent to Quorvane, but for the turns of models that run there. Turning on memory or backup below lets that one thing leave. ${SERVICE_TURNS_SEND}`,
  },
  { key: 'quorvane_memory', label: 'Quorvane Memory', description: 'Agents remember across conversations: what they learn is kept on your account and recalled in later turns.' },
  { key: 'backup', label: 'Conversation backup', description: 'Your conversations are backed up to your account so they can be restored on another machine.' },
];

export function PrivacySettings(_props: { tab: string | null }) {
  const privacy = useStore(privacyStore);
  const signedIn = useStore(accountStore, (s) => s.token !== null);
  const [busy, setBusy] = useState<keyof Privacy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const flip = async (key: keyof Privacy, on: boolean) => {
    setBusy(key);
    setError(null);
    try {
      await changePrivacy({ [key]: on });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="privacy-settings">
      {!signedIn && (
        <div className="privacy-signin">
          <span>
            These switches are kept on your Quorvane account; until you sign in, everything stays on this machine but for the turns of models that run on the Quorvane service. {SERVICE_TURNS_SEND}
          </span>
          <SignInButton />
        </div>
      )}
      <div className="pref-list">
        {SWITCHES.map((s) => {
          const value = privacy[s.key];
          // Local only has nothing to let go while memory and backup are both off.
          const stuck = s.key === 'localOnly' && value && !privacy.quorvane_memory && !privacy.backup;
          return (
            <div key={s.key} className="pref-row">
              <div className="pref-text">
                <div className="pref-label">{s.label}</div>
                <div className="pref-description">{s.description}</div>
              </div>
              <div className="pref-control">
                <input type="checkbox" role="switch" aria-label={s.label} checked={value} disabled={!signedIn || busy !== null || stuck} onChange={(e) => void flip(s.key, e.target.checked)} />
              </div>
            </div>
          );
        })}
      </div>
      {error && (
        <div className="key-field-error privacy-error" role="alert">
          {error}
          <SignInIfAsked text={error} />
        </div>
      )}
    </div>
  );
}
