// The Quorvane account's sign-in through the system browser, offered in the
// title bar and in every refusal that asks for an account.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { CircleUser, CloudOff, LogIn, X } from 'lucide-react';
import { accountName, accountStore } from '../platform/account';
import { cancelSignIn, dismissSignInError, signInStore, signOut, startSignIn } from '../services/signIn';
import { reachabilityStore, UNREACHABLE_SENTENCE } from '../services/reachability';
import { asksForSignIn } from '../services/accountWords';

export { asksForSignIn };

/** "Sign in", the wait for the browser with Cancel, and the refusal of a sign-in that did not end well. */
export function SignInButton({ label }: { label?: string }) {
  const { phase, error } = useStore(signInStore);
  const signedIn = useStore(accountStore, (s) => s.token !== null);
  if (signedIn && phase === 'idle') {
    return <span className="signin signin-done">Signed in — try again.</span>;
  }
  return (
    <span className="signin">
      {phase === 'waiting' ? (
        <>
          <span className="signin-wait" role="status">
            Finish signing in in your browser…
          </span>
          <button type="button" className="text-button" onClick={() => void cancelSignIn()}>
            Cancel
          </button>
        </>
      ) : (
        <button type="button" className="text-button primary" disabled={phase !== 'idle'} onClick={() => void startSignIn()}>
          <LogIn size={13} aria-hidden="true" /> {phase === 'starting' ? 'Opening the browser…' : phase === 'finishing' ? 'Signing in…' : (label ?? 'Sign in')}
        </button>
      )}
      {error && phase === 'idle' && (
        <span className="signin-error" role="alert" title={error}>
          {error}
        </span>
      )}
    </span>
  );
}

/** The title bar's account corner: the signed-in user with "Sign out", or "Sign in". */
export function AccountCorner() {
  const { token, user, checked } = useStore(accountStore);
  const reachable = useStore(reachabilityStore, (s) => s.reachable);
  const { phase, error } = useStore(signInStore);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [open]);
  const name = accountName(user);
  return (
    <div className="account-corner" ref={box}>
      {reachable === false && (
        <span className="account-offline" role="status" title={UNREACHABLE_SENTENCE} aria-label={UNREACHABLE_SENTENCE}>
          <CloudOff size={13} aria-hidden="true" /> Offline
        </span>
      )}
      {token ? (
        <>
          <button type="button" className="account-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            <CircleUser size={14} aria-hidden="true" /> {name ?? 'Signed in'}
          </button>
          {open && (
            <div className="menu-popup account-popup" role="menu" aria-label="Account">
              <div className="account-who">
                <div className="account-who-label">Signed in as</div>
                <div className="account-who-name">{name ?? 'your Quorvane account'}</div>
                {typeof user?.email === 'string' && user.email !== name && <div className="account-who-mail">{user.email}</div>}
              </div>
              <button
                type="button"
                role="menuitem"
                className="menu-entry"
                disabled={phase === 'signing-out'}
                onClick={() => {
                  setOpen(false);
                  void signOut();
                }}
              >
                <span className="menu-check" />
                <span className="menu-label">Sign out</span>
              </button>
            </div>
          )}
          {error && phase === 'idle' && (
            <span className="signin-error" role="alert" title={error}>
              {error}
            </span>
          )}
        </>
      ) : checked ? (
        <SignInButton />
      ) : null}
      {error && phase === 'idle' && (
        <button type="button" className="icon-button signin-dismiss" aria-label="Dismiss" onClick={() => dismissSignInError()}>
          <X size={12} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/** A refusal's own sign-in: shown under the refusal when its words ask for an account. */
export function SignInIfAsked({ text }: { text: string | null | undefined }) {
  return asksForSignIn(text) ? (
    <div className="signin-hint">
      <SignInButton />
    </div>
  ) : null;
}
