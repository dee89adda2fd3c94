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
    description:
      'Your projects and conversations are not sent to Quorvane, and the open project is not registered with the service. What leaves this machine all the same is listed below. Turning on memory or backup lets more leave, as listed.',
  },
  { key: 'quorvane_memory', label: 'Quorvane Memory', description: 'Agents remember across conversations: what they learn is kept on your account and recalled in later turns.' },
  {
    key: 'backup',
    label: 'Conversation backup',
    description:
      'This switch is only kept on your account: this studio does not back conversations up, and no conversation is sent from this machine. Turned on, it lets the open project be registered with the service, as listed below.',
  },
];

/** Each thing that leaves this machine, and when. */
export const LEAVES: { what: string; when: string }[] = [
  {
    what: "An install report: this installation's random id, a one-way hash of this machine's id, the studio's version, the operating system and the processor type.",
    when: 'At every start of the studio, and after each sign-in.',
  },
  {
    what: "The studio's warnings and errors (and its notes of slow or dropped requests), and the errors this page reports, scrubbed of folder paths, file and project names, e-mail addresses and secrets, with the install id and the version.",
    when: 'As they happen, at most one report every 10 seconds.',
  },
  { what: SERVICE_TURNS_SEND, when: 'At each turn of a model that runs on the Quorvane service.' },
  {
    what: "The open project's name, folder path and git remote, so that the service's turns and memory know the project.",
    when: 'While Quorvane Memory or Conversation backup is on and you are signed in: once per page load.',
  },
  { what: 'What the agents learn in their turns.', when: 'While Quorvane Memory is on.' },
  {
    what: "Each task run's events (its prompt, the agent's text, its tool calls and what they answered) and its record (its state, its times and the last 8 KB of its output), to the Quorvane task service, with credentials and secret-named values replaced, and what secret files (.env, keys) and environment dumps hold kept here.",
    when: 'As a task runs, whatever these switches say, once the task daemon holds a token of your account (it is given one when you sign in); until then they wait on this machine.',
  },
  {
    what: 'Each task you save, whole: its name, prompt, model, working folder, the environment variables it sets, its schedule and triggers. Tasks are kept on your account.',
    when: 'As you save or delete a task, whatever these switches say.',
  },
  {
    what: "The list of that task's folders (each file's name, size and time) and each file opened there, to the Quorvane task service for that device; secret files (.env, keys), the repository's .git folder and the studio's own folders are kept here.",
    when: 'When another of your devices shows the files of a task that runs on this machine, whatever these switches say.',
  },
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
            These switches are kept on your Quorvane account; until you sign in, your projects and conversations stay on this machine but for the turns of models that run on the Quorvane service, and
            what is listed below still leaves it.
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
      <section className="privacy-leaves" aria-label="What leaves this machine">
        <h3 className="pref-label">What leaves this machine</h3>
        <ul>
          {LEAVES.map((l) => (
            <li key={l.what}>
              <span className="privacy-when">{l.when}</span> {l.what}
            </li>
          ))}
        </ul>
      </section>
      {error && (
        <div className="key-field-error privacy-error" role="alert">
          {error}
          <SignInIfAsked text={error} />
        </div>
      )}
    </div>
  );
}
