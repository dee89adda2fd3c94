// One conversation's turns as the user reads them: the prompts, the answers
// as Markdown with their reasoning folded, tool calls with their input and
// result, permission cards, notices and errors (with the sign-in they need).
import { useEffect, useRef, useState } from 'react';
import { LogIn, ShieldQuestion } from 'lucide-react';
import { SignInButton } from '../../ui/SignIn';
import { answerPermission, type Conversation, type Item } from './conversations';
import { nextSessionNumber, IMPORTED } from './library';
import { isRunner } from '../../services/models/choice';
import { serviceTurnFailure } from '../../services/models/service';
import { ClaudeSignIn } from './ClaudeSignIn';
import { Markdown } from './Markdown';
import { CommandView, commandOf, ToolView } from './ToolView';
import { CUSTOM_PROVIDER, modelsStore } from '../../services/models/models';
import { useStore } from 'zustand';
import { SpeakAnswer } from '../../ui/SpeakAnswer';

function ErrorView({ conversation, item }: { conversation: Conversation; item: Extract<Item, { kind: 'error' }> }) {
  const runner = isRunner(conversation.provider ?? '') || conversation.home === true;
  return (
    <div className="turn-error" role="alert">
      <div className="turn-error-text">{runner ? item.text : serviceTurnFailure(item.text)}</div>
      {item.code && item.code !== 'auth_required' && <div className="turn-error-code">{item.code.replace(/_/g, ' ')}</div>}
      {item.signIn && (
        <div className="turn-error-hint">
          {runner ? (
            <ClaudeSignIn compact provider={conversation.home ? 'claude_code' : (conversation.provider ?? 'claude_code')} />
          ) : (
            <>
              <LogIn size={12} aria-hidden="true" /> Sign in to your account, then send again. <SignInButton />
            </>
          )}
        </div>
      )}
    </div>
  );
}

function parsedInput(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** A permission question: live (Allow, Deny) while the agent waits for it; answered, or inert once nothing can answer it. */
function PermissionView({ conversation, item }: { conversation: Conversation; item: Extract<Item, { kind: 'permission' }> }) {
  const command = commandOf(item.name, parsedInput(item.input), item.permissionClass === 'shell');
  const inert = item.answer === null && item.closed !== undefined;
  return (
    <div className={`turn-permission${inert ? ' turn-permission-closed' : ''}`} role="group" aria-label={`Permission for ${item.name}`}>
      <div className="turn-permission-head">
        <ShieldQuestion size={13} aria-hidden="true" />
        <span>
          {item.name} wants <b>{item.permissionClass}</b> permission
        </span>
      </div>
      {command ? <CommandView command={command} /> : item.input && item.input !== '{}' && <pre>{item.input}</pre>}
      {item.answer !== null ? (
        <div className="turn-permission-answer">{item.answer ? 'Allowed' : 'Denied'}</div>
      ) : inert ? (
        <div className="turn-permission-answer">{item.closed === 'withdrawn' ? 'Withdrawn before an answer' : 'Stopped before an answer'}</div>
      ) : (
        <div className="turn-permission-actions">
          <button className="text-button primary" onClick={() => void answerPermission(conversation.id, item.id, true)}>
            Allow
          </button>
          <button className="text-button" onClick={() => void answerPermission(conversation.id, item.id, false)}>
            Deny
          </button>
        </div>
      )}
    </div>
  );
}

function ItemView({ conversation, item }: { conversation: Conversation; item: Item }) {
  switch (item.kind) {
    case 'user':
      return <div className="turn-user">{item.text}</div>;
    case 'assistant':
      if (!item.text && !item.reasoning && !item.streaming) return null;
      return (
        <div className="turn-assistant" aria-busy={item.streaming}>
          {item.reasoning && (
            <details className="turn-reasoning">
              <summary>Reasoning</summary>
              <div>{item.reasoning}</div>
            </details>
          )}
          {item.text && <Markdown className="turn-text" text={item.text} />}
          {item.text && !item.streaming && <SpeakAnswer text={item.text} />}
        </div>
      );
    case 'tool':
      return <ToolView item={item} />;
    case 'permission':
      return <PermissionView conversation={conversation} item={item} />;
    case 'notice':
      return (
        <div className={`turn-notice notice-${item.level}`} role="status">
          {item.title && <b>{item.title}</b>} {item.text}
        </div>
      );
    case 'error':
      return <ErrorView conversation={conversation} item={item} />;
    case 'run':
      return null;
  }
}

function lastIsStreamingText(c: Conversation): boolean {
  const last = c.items[c.items.length - 1];
  return last?.kind === 'assistant' && last.streaming && last.text !== '';
}

/** The conversation's session number (before its first save, the number it will get), model and origin. */
function ConversationHead({ conversation: c }: { conversation: Conversation }) {
  const [next, setNext] = useState<number | null>(null);
  const numbered = typeof c.sessionNumber === 'number';
  useEffect(() => {
    if (numbered || c.home || c.plugin) return;
    let live = true;
    void nextSessionNumber().then((n) => live && setNext(n));
    return () => {
      live = false;
    };
  }, [numbered, c.home, c.plugin]);
  const number = c.sessionNumber ?? next;
  // a custom model's id is the studio's own: the user knows it by its name
  const custom = useStore(modelsStore, (s) => (c.provider === CUSTOM_PROVIDER ? s.list.find((m) => m.provider === CUSTOM_PROVIDER && m.id === c.model)?.label : undefined));
  const model = custom ?? c.model;
  const parts = [...(number ? [`Session ${number}`] : []), ...(model ? [model] : [])];
  if (!parts.length && c.source !== IMPORTED) return null;
  return (
    <div className="turn-head">
      {parts.join(' · ')}
      {c.source === IMPORTED && <span className="history-badge">Imported from Claude Code</span>}
    </div>
  );
}

export function ConversationView({ conversation }: { conversation: Conversation }) {
  const scroller = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  useEffect(() => {
    const el = scroller.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [conversation.items]);
  return (
    <div
      className="turn-list"
      ref={scroller}
      aria-label="Conversation"
      role="log"
      onScroll={(e) => {
        const el = e.currentTarget;
        pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
      }}
    >
      <ConversationHead conversation={conversation} />
      {conversation.items.length === 0 && !conversation.busy ? (
        <div className="empty-note">Ask the agent about this project. Pick a model below, then send.</div>
      ) : (
        conversation.items.map((item) => <ItemView key={`${item.kind}-${item.id}`} conversation={conversation} item={item} />)
      )}
      {conversation.busy && !lastIsStreamingText(conversation) && (
        <div className="turn-thinking" aria-busy="true">
          Thinking…
        </div>
      )}
    </div>
  );
}
