// "Speak" on an agent's answer: the text said aloud through the connected
// speech vendor, its refusal shown beside the button in the server's words.
// While the answer is being said (from here, or read aloud as every answer
// is) the button is "Stop speaking".
import { useState, useSyncExternalStore } from 'react';
import { Square, Volume2 } from 'lucide-react';
import { sayAloud } from '../services/speech/speak';
import { sayingNow, stopSpeaking, subscribeSaying } from '../services/speech/speech';
import { failureText } from './load';

/** `owner`: the conversation the answer is in (its Stop and its closing silence it too). */
export function SpeakAnswer({ text, owner }: { text: string; owner: string }) {
  const [error, setError] = useState<string | null>(null);
  const said = text.trim();
  const saying = useSyncExternalStore(subscribeSaying, () => sayingNow().find((s) => s.owner === owner && s.text.includes(said)));
  const speak = async () => {
    setError(null);
    // one answer of a conversation is said at a time
    stopSpeaking(owner);
    try {
      await sayAloud(text, {}, owner);
    } catch (e) {
      setError(failureText(e));
    }
  };
  return (
    <span className="speak-answer">
      {saying ? (
        <button type="button" className="studio-icon-button studio-quiet" aria-label="Stop speaking" title="Stop speaking" onClick={() => saying.stop()}>
          <Square size={11} aria-hidden="true" />
        </button>
      ) : (
        <button type="button" className="studio-icon-button studio-quiet" aria-label="Speak this answer" title="Speak" onClick={() => void speak()}>
          <Volume2 size={13} aria-hidden="true" />
        </button>
      )}
      {error && (
        <span className="speak-answer-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
