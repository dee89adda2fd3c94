// The command-line agents' own accounts. Claude Code signs in through its
// browser page and a code pasted back here; an agent over ACP signs in and
// out through its own login. `compact`: one line, for a refused turn.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink, KeyRound, LogOut } from 'lucide-react';
import * as claude from '../../platform/api/claude';
import { logFailure, logOnce } from '../../services/failures';

type SignInStatus = claude.ClaudeSignInStatus;

type Answer = claude.AgentAnswer;

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));
const POLL_MS = 1500;
const LOGIN_WAIT_MS = 900_000;

function ClaudeCodeSignIn({ compact }: { compact: boolean }) {
  const [status, setStatus] = useState<SignInStatus | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ tone: 'error' | 'info'; text: string } | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    claude.claudeSignInStatus().then(setStatus, (e: unknown) => {
      // unread, it shows as not started
      logOnce('Claude sign-in: its state was not read', e);
      setStatus({ state: 'idle' });
    });
    return () => {
      mounted.current = false;
    };
  }, []);
  // While the sign-in waits for its code, follow it: it may finish from the terminal too.
  useEffect(() => {
    if (status?.state !== 'waiting') return;
    const t = setInterval(() => {
      // the next tick asks again
      claude.claudeSignInStatus().then((s) => mounted.current && setStatus(s), logFailure('Claude sign-in: its state was not read'));
    }, POLL_MS);
    return () => clearInterval(t);
  }, [status?.state]);

  const act = async (run: () => Promise<SignInStatus | Answer | undefined>, after?: (a: SignInStatus | Answer | undefined) => void) => {
    setBusy(true);
    setNote(null);
    try {
      const answer = await run();
      if (mounted.current) after?.(answer);
    } catch (error) {
      if (mounted.current) setNote({ tone: 'error', text: reason(error) });
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  const start = () =>
    act(
      () => claude.startClaudeSignIn(),
      (a) => setStatus(a as SignInStatus),
    );
  const sendCode = () =>
    act(
      () => claude.sendClaudeSignInCode(code.trim()),
      (a) => {
        setCode('');
        setStatus(a as SignInStatus);
      },
    );
  const cancel = () =>
    act(
      () => claude.cancelClaudeSignIn(),
      (a) => setStatus((a as SignInStatus) ?? { state: 'idle' }),
    );
  const signOut = () =>
    act(
      () => claude.claudeSignOut(),
      (a) => {
        const answer = a as Answer | undefined;
        setStatus({ state: 'idle' });
        setNote(answer?.ok === false ? { tone: 'error', text: answer.error || 'Claude Code did not sign out.' } : { tone: 'info', text: 'Signed out of Claude Code.' });
      },
    );

  if (!status)
    return (
      <div className="claude-sign-in" aria-busy="true">
        Checking Claude Code’s sign-in…
      </div>
    );
  return (
    <div className={`claude-sign-in${compact ? ' compact' : ''}`} role="group" aria-label="Claude Code sign-in">
      {status.state === 'waiting' ? (
        <>
          <p>
            Sign in on Claude’s page, then paste the code it shows.{' '}
            {status.url && (
              <a href={status.url} target="_blank" rel="noopener noreferrer">
                Open the sign-in page <ExternalLink size={11} aria-hidden="true" />
              </a>
            )}
          </p>
          <form
            className="claude-sign-in-code"
            onSubmit={(e) => {
              e.preventDefault();
              if (code.trim()) void sendCode();
            }}
          >
            <input aria-label="Sign-in code" placeholder="Paste the code" value={code} onChange={(e) => setCode(e.target.value)} autoFocus />
            <button type="submit" className="text-button primary" disabled={busy || !code.trim()}>
              Submit code
            </button>
            <button type="button" className="text-button" onClick={() => void cancel()} disabled={busy}>
              Cancel
            </button>
          </form>
        </>
      ) : status.state === 'done' ? (
        <p className="claude-sign-in-done">Signed in to Claude Code. Send your message again.</p>
      ) : (
        <div className="claude-sign-in-row">
          <button className="text-button primary" onClick={() => void start()} disabled={busy}>
            <KeyRound size={12} aria-hidden="true" /> {busy ? 'Starting…' : 'Sign in to Claude Code'}
          </button>
          {!compact && (
            <button className="text-button" onClick={() => void signOut()} disabled={busy}>
              <LogOut size={12} aria-hidden="true" /> Sign out
            </button>
          )}
        </div>
      )}
      {status.state === 'failed' && status.error && (
        <p className="claude-sign-in-error" role="alert">
          {status.error}
        </p>
      )}
      {note && (
        <p className={note.tone === 'error' ? 'claude-sign-in-error' : 'claude-sign-in-note'} role={note.tone === 'error' ? 'alert' : 'status'}>
          {note.text}
        </p>
      )}
    </div>
  );
}

/** An agent over ACP: its own login and logout, run by the server. */
function AgentLogin({ provider, compact }: { provider: string; compact: boolean }) {
  const [busy, setBusy] = useState<'in' | 'out' | null>(null);
  const [note, setNote] = useState<{ tone: 'error' | 'info'; text: string } | null>(null);
  const run = async (which: 'in' | 'out') => {
    setBusy(which);
    setNote(null);
    try {
      const answer = await claude.agentLogin(provider, which, which === 'in' ? LOGIN_WAIT_MS : 60_000);
      if (answer?.ok === false) setNote({ tone: 'error', text: answer.error || 'The agent did not answer.' });
      else setNote({ tone: 'info', text: which === 'in' ? 'Signed in. Send your message again.' : 'Signed out.' });
    } catch (error) {
      setNote({ tone: 'error', text: reason(error) });
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className={`claude-sign-in${compact ? ' compact' : ''}`} role="group" aria-label="Agent sign-in">
      <div className="claude-sign-in-row">
        <button className="text-button primary" onClick={() => void run('in')} disabled={busy !== null}>
          <KeyRound size={12} aria-hidden="true" /> {busy === 'in' ? 'Waiting for the sign-in…' : 'Sign in to the agent'}
        </button>
        {!compact && (
          <button className="text-button" onClick={() => void run('out')} disabled={busy !== null}>
            <LogOut size={12} aria-hidden="true" /> Sign out
          </button>
        )}
      </div>
      {note && (
        <p className={note.tone === 'error' ? 'claude-sign-in-error' : 'claude-sign-in-note'} role={note.tone === 'error' ? 'alert' : 'status'}>
          {note.text}
        </p>
      )}
    </div>
  );
}

export function ClaudeSignIn({ compact = false, provider = 'claude_code' }: { compact?: boolean; provider?: string }) {
  return provider === 'claude_code' ? <ClaudeCodeSignIn compact={compact} /> : <AgentLogin provider={provider} compact={compact} />;
}
