// A dialog's one action at a time: busy while it runs, its refusal kept for the form to show.
import { useState } from 'react';
import { reason } from '../base/reason';

export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(reason(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
