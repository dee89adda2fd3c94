// The agent panel: conversations as tabs, the streamed turn, and the composer
// with the model picker. Everything an agent or a tool wrote is shown as text.
import { useEffect, useRef, useState } from 'react';
import { SpeakAnswer } from '../media/SpeakAnswer';
import { Dictate } from '../media/Dictate';
import { Check, ChevronRight, House, LogIn, Plus, Send, ShieldQuestion, Sparkles, TerminalSquare, X } from 'lucide-react';
import { StudioAgentView } from '../studio-agent/StudioAgentView';
import { accountStore } from '../net/account';
import { usePanelSize } from '../shell/Splitter';
import { useApp, type WorkspaceId } from '../state/app';
import { useStore } from 'zustand';
import { agentStore, answerPermission, closeConversation, dropPicture, newConversation, openHomeConversation, send, takeDraft, useAgent, type Conversation, type Item } from './conversations';
import { loadModels } from './models';
import { ModelPicker } from './ModelPicker';

function ToolItem({ item }: { item: Extract<Item, { kind: 'tool' }> }) {
  const [open, setOpen] = useState(false);
  const state = item.state === 'done' ? (item.isError ? 'failed' : 'done') : item.state === 'aborted' ? 'stopped' : 'running…';
  return (
    <div className={`turn-tool tool-${item.isError ? 'error' : item.state}`}>
      <button className="turn-tool-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={12} className={open ? 'turned' : ''} aria-hidden="true" />
        {item.name === 'run_command' ? <TerminalSquare size={12} aria-hidden="true" /> : null}
        <span className="turn-tool-name">{item.name === 'run_command' ? 'Terminal' : item.name}</span>
        <span className="turn-tool-state">{state}</span>
      </button>
      {open && (
        <div className="turn-tool-body">
          {item.input && <pre>{item.input}</pre>}
          {item.output && <pre className="turn-tool-output">{item.output}</pre>}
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
          {item.text && <div className="turn-text">{item.text}</div>}
          {item.text && !item.streaming && <SpeakAnswer text={item.text} />}
        </div>
      );
    case 'tool':
      return <ToolItem item={item} />;
    case 'permission':
      return (
        <div className="turn-permission" role="group" aria-label={`Permission for ${item.name}`}>
          <div className="turn-permission-head">
            <ShieldQuestion size={13} aria-hidden="true" />
            <span>
              {item.name} wants <b>{item.permissionClass}</b> permission
            </span>
          </div>
          {item.input && item.input !== '{}' && <pre>{item.input}</pre>}
          {item.answer === null ? (
            <div className="turn-permission-actions">
              <button className="text-button primary" onClick={() => void answerPermission(conversation.id, item.id, true)}>
                Allow
              </button>
              <button className="text-button" onClick={() => void answerPermission(conversation.id, item.id, false)}>
                Deny
              </button>
            </div>
          ) : (
            <div className="turn-permission-answer">{item.answer ? 'Allowed' : 'Denied'}</div>
          )}
        </div>
      );
    case 'notice':
      return (
        <div className={`turn-notice notice-${item.level}`} role="status">
          <b>{item.title}</b> {item.text}
        </div>
      );
    case 'error':
      return (
        <div className="turn-error" role="alert">
          {item.text}
          {item.signIn && (
            <div className="turn-error-hint">
              <LogIn size={12} aria-hidden="true" /> Sign in to the agent, then send again.
            </div>
          )}
        </div>
      );
  }
}

function lastIsStreamingText(c: Conversation): boolean {
  const last = c.items[c.items.length - 1];
  return last?.kind === 'assistant' && last.streaming && last.text !== '';
}

function ConversationView({ conversation }: { conversation: Conversation }) {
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

function Status({ conversation }: { conversation: Conversation }) {
  const parts: string[] = [];
  if (conversation.busy) parts.push(conversation.outputTokens !== null ? `Working · ${conversation.outputTokens} tokens` : 'Working…');
  if (conversation.agents && conversation.agents.active > 0) parts.push(`${conversation.agents.active} of ${conversation.agents.total} agents`);
  if (!conversation.busy && conversation.usage) parts.push(`${conversation.usage.input} in · ${conversation.usage.output} out${conversation.usage.cost !== null ? ` · $${conversation.usage.cost.toFixed(4)}` : ''}`);
  if (conversation.rateLimit && conversation.rateLimit.status && conversation.rateLimit.status !== 'allowed') parts.push(`Rate limit: ${conversation.rateLimit.status}`);
  if (conversation.queued.length) parts.push(`${conversation.queued.length} queued`);
  if (!parts.length) return null;
  return <div className="turn-status">{parts.join('  ·  ')}</div>;
}

/** `workspace`: where this panel is shown (the code workspace's docked panel, or the Companion's). */
export function AgentPanel({ workspace = 'code' }: { workspace?: WorkspaceId }) {
  const width = usePanelSize('agent');
  // Both workspaces keep a panel mounted; only the one in front takes a handed-over draft.
  const inFront = useApp((s) => s.workspace === workspace);
  const conversations = useAgent((s) => s.conversations);
  const activeId = useAgent((s) => s.active);
  const active = conversations.find((c) => c.id === activeId) ?? null;
  const [draft, setDraft] = useState('');
  const developer = useStore(accountStore, (s) => s.user?.is_quorvane_dev === true);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [studio, setStudio] = useState(false);
  useEffect(() => {
    void loadModels();
  }, []);
  const handedOver = active?.draft;
  useEffect(() => {
    if (!inFront || !activeId || handedOver === undefined) return;
    const text = takeDraft(activeId);
    if (text !== null) {
      setStudio(false);
      setDraft(text);
    }
  }, [activeId, handedOver, inFront]);
  const submit = () => {
    const id = active?.id ?? newConversation();
    const answer = send(id, draft);
    setRefusal(answer);
    if (!answer) setDraft('');
  };
  return (
    <aside className="agent-panel" aria-label="Agent panel" style={{ width }}>
      <header className="panel-header">
        <span className="panel-title">Agent</span>
        <div className="agent-tabs" role="tablist" aria-label="Conversations">
          {conversations.map((c) => (
            <div key={c.id} className={`agent-tab${c.id === activeId ? ' active' : ''}`}>
              <button role="tab" aria-selected={c.id === activeId} onClick={() => { setStudio(false); agentStore.setState({ active: c.id }); }} title={c.title}>
                {c.busy && <span className="agent-tab-busy" aria-hidden="true" />}
                {c.title}
              </button>
              <button className="icon-button" aria-label={`Close ${c.title}`} onClick={() => closeConversation(c.id)}>
                <X size={11} />
              </button>
            </div>
          ))}
        </div>
        {developer && (
          <button className="icon-button" aria-label="Home conversation" title="Home conversation" onClick={() => void openHomeConversation()}>
            <House size={14} />
          </button>
        )}
        <button className={`icon-button${studio ? ' active' : ''}`} aria-label="Studio agent" aria-pressed={studio} title="The Studio agent" onClick={() => setStudio(!studio)}>
          <Sparkles size={14} />
        </button>
        <button className="icon-button" aria-label="New conversation" title="New conversation" onClick={() => { setStudio(false); newConversation(); }}>
          <Plus size={14} />
        </button>
      </header>
      {studio ? (
        <StudioAgentView modelPicker={<ModelPicker />} onClose={() => setStudio(false)} />
      ) : (
      <>
      {active ? <ConversationView conversation={active} /> : <div className="empty-note agent-empty">Conversations with agents appear here. Pick a model and write below to start one.</div>}
      {active?.suggestion && !active.busy && (
        <button className="turn-suggestion" onClick={() => setDraft(active.suggestion ?? '')}>
          {active.suggestion}
        </button>
      )}
      {active && <Status conversation={active} />}
      <form
        className="agent-composer"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {refusal && (
          <div className="agent-refusal" role="alert">
            {refusal}
          </div>
        )}
        {active?.pictures && active.pictures.length > 0 && (
          <ul className="agent-pictures" aria-label="Pictures to send">
            {active.pictures.map((p) => (
              <li key={p.name}>
                <img src={p.image} alt={p.name} />
                <span>{p.name}</span>
                <button type="button" className="icon-button" aria-label={`Remove ${p.name}`} onClick={() => dropPicture(active.id, p.name)}>
                  <X size={11} />
                </button>
              </li>
            ))}
          </ul>
        )}
        <textarea
          aria-label="Message"
          placeholder={active?.busy && active.steerChannel ? 'Steer the agent while it works…' : 'Message the agent'}
          value={draft}
          rows={3}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <div className="agent-composer-row">
          <ModelPicker />
          <Dictate workspace="code" onText={(text) => setDraft((d) => (d.trim() ? `${d.trimEnd()} ${text}` : text))} />
          <button type="submit" className="text-button primary" aria-label="Send" disabled={!draft.trim()}>
            {active?.busy && active.steerChannel ? <Check size={13} /> : <Send size={13} />} Send
          </button>
        </div>
      </form>
      </>
      )}
    </aside>
  );
}
