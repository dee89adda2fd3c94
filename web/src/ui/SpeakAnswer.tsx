// "Speak" on an agent's answer: the text said aloud through the connected
// speech vendor, its refusal shown beside the button in the server's words.
import { useState } from 'react';
import { LoaderCircle, Volume2 } from 'lucide-react';
import { sayAloud } from '../services/speech/speak';
import { failureText } from './load';

export function SpeakAnswer({ text }: { text: string }) {
  const [phase, setPhase] = useState<'idle' | 'speaking' | { error: string }>('idle');
  const speak = async () => {
    setPhase('speaking');
    try {
      await sayAloud(text);
      setPhase('idle');
    } catch (e) {
      setPhase({ error: failureText(e) });
    }
  };
  return (
    <span className="speak-answer">
      <button type="button" className="studio-icon-button studio-quiet" aria-label="Speak this answer" title="Speak" disabled={phase === 'speaking'} onClick={() => void speak()}>
        {phase === 'speaking' ? <LoaderCircle className="studio-spin" size={13} aria-hidden="true" /> : <Volume2 size={13} aria-hidden="true" />}
      </button>
      {typeof phase === 'object' && (
        <span className="speak-answer-error" role="alert">
          {phase.error}
        </span>
      )}
    </span>
  );
}
