// The agent panel: conversations as tabs, the earlier ones in a list, the
// streamed turn, and the composer with the model picker and the Stop control.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { Check, History, House, KeyRound, ListTree, Plus, Send, Sparkles, Square, X } from 'lucide-react';
import { StudioAgentView } from './studio/StudioAgentView';
import { accountStore } from '../../platform/account';
import { usePanelSize } from '../../ui/Splitter';
import { openSurface } from '../../services/actions';
import { useApp, type WorkspaceId } from '../../services/app';
import { useStore } from 'zustand';
import { closeConversation, dropPicture, newConversation, openHomeConversation, send, settlePlace, stopTurn, takeDraft, useAgent, type Conversation } from './conversations';
import type { Place } from './library';
import { loadModels } from '../../services/models/models';
import { ModelPicker } from '../../ui/ModelPicker';
import { Dictate } from '../../ui/Dictate';
import { ConversationView } from './ConversationView';
import { ConversationList } from './ConversationList';
import { ClaudeSignIn } from './ClaudeSignIn';
import { EffortNote } from './EffortNote';
import { Footer } from './Footer';
import './agent.css';
import { showConversation } from './store';
import { composerDraft, keepComposerDraft } from './composerDrafts';

type View = 'chat' | 'history' | 'studio' | 'account';

/** `workspace`: where this panel is shown (the code workspace's docked panel, or the Companion's). */
export function AgentPanel({ workspace = 'code' }: { workspace?: WorkspaceId }) {
  const width = usePanelSize('agent');
  // Both workspaces keep a panel mounted; only the one in front takes a handed-over draft.
  const inFront = useApp((s) => s.workspace === workspace);
  // what is begun in the Companion is the companion's (conversations.ts, settlePlace)
  const place: Place = workspace === 'companion' ? 'companion' : undefined;
  const conversations = useAgent((s) => s.conversations);
  const activeId = useAgent((s) => s.active);
  const active = conversations.find((c) => c.id === activeId) ?? null;
  const developer = useStore(accountStore, (s) => s.user?.is_quorvane_dev === true);
  const [view, setView] = useState<View>('chat');
  const toggle = (v: View) => setView(view === v ? 'chat' : v);
  useEffect(() => {
    void loadModels();
  }, []);
  const handedOver = active?.draft !== undefined;
  useEffect(() => {
    if (inFront && handedOver) setView('chat');
  }, [handedOver, inFront]);
  return (
    <aside className="agent-panel" aria-label="Agent panel" style={{ width }}>
      <header className="panel-header">
        <span className="panel-title">Agent</span>
        <span className="agent-header-space" />
        <button
          className={`icon-button${view === 'history' ? ' active' : ''}`}
          aria-label="Earlier conversations"
          aria-pressed={view === 'history'}
          title="Earlier conversations"
          onClick={() => toggle('history')}
        >
          <History size={14} />
        </button>
        <button className="icon-button" aria-label="Agents tasks" title="Agents tasks: what the agents delegated" onClick={() => openSurface('agentTrail')}>
          <ListTree size={14} />
        </button>
        <button
          className={`icon-button${view === 'account' ? ' active' : ''}`}
          aria-label="Claude Code account"
          aria-pressed={view === 'account'}
          title="Claude Code account"
          onClick={() => toggle('account')}
        >
          <KeyRound size={14} />
        </button>
        {developer && (
          <button
            className="icon-button"
            aria-label="Home conversation"
            title="Home conversation"
            onClick={() => {
              setView('chat');
              void openHomeConversation();
            }}
          >
            <House size={14} />
          </button>
        )}
        <button className={`icon-button${view === 'studio' ? ' active' : ''}`} aria-label="Studio agent" aria-pressed={view === 'studio'} title="The Studio agent" onClick={() => toggle('studio')}>
          <Sparkles size={14} />
        </button>
        <button
          className="icon-button"
          aria-label="New conversation"
          title="New conversation"
          onClick={() => {
            setView('chat');
            newConversation();
          }}
        >
          <Plus size={14} />
        </button>
      </header>
      {conversations.length > 0 && (
        <div className="agent-tabstrip">
          <div className="agent-tabs" role="tablist" aria-label="Conversations">
            {conversations.map((c) => (
              <div key={c.id} className={`agent-tab${c.id === activeId ? ' active' : ''}`}>
                <button
                  role="tab"
                  aria-selected={c.id === activeId}
                  onClick={() => {
                    setView('chat');
                    showConversation(c.id);
                  }}
                  title={c.title}
                >
                  {c.busy && <span className="agent-tab-busy" aria-hidden="true" />}
                  {c.title}
                </button>
                <button className="icon-button" aria-label={`Close ${c.title}`} onClick={() => closeConversation(c.id)}>
                  <X size={11} />
                </button>
              </div>
            ))}
          </div>
        </div>
      )}
      {view === 'studio' ? (
        <StudioAgentView modelPicker={<ModelPicker />} onClose={() => setView('chat')} />
      ) : view === 'history' ? (
        <ConversationList place={place} onOpened={() => setView('chat')} />
      ) : (
        <>
          {view === 'account' && (
            <div className="agent-account">
              <h3>Claude Code account</h3>
              <ClaudeSignIn />
            </div>
          )}
          {active ? (
            <ConversationView key={active.id} conversation={active} />
          ) : (
            <div className="empty-note agent-empty">Conversations with agents appear here. Pick a model and write below to start one.</div>
          )}
          <AgentComposer active={active} inFront={inFront} place={place} />
        </>
      )}
    </aside>
  );
}

const FooterRow = memo(Footer);
const Picker = memo(ModelPicker);
const Effort = memo(EffortNote);

/**
 * The composer under the conversation: the text being written is its own, so
 * a key press draws the composer again and nothing of the conversation above.
 */
const AgentComposer = memo(function AgentComposer({ active, inFront, place }: { active: Conversation | null; inFront: boolean; place: Place }) {
  const activeId = active?.id ?? null;
  // each conversation's own draft, kept as it is written (composerDrafts.ts)
  const [shown, setShown] = useState(() => ({ id: activeId, draft: composerDraft(activeId) }));
  let current = shown;
  if (shown.id !== activeId) {
    current = { id: activeId, draft: composerDraft(activeId) };
    // written before there was a conversation: it goes on in the one that came
    if (shown.id === null && shown.draft && activeId !== null && !current.draft) {
      current = { id: activeId, draft: shown.draft };
      keepComposerDraft(null, '');
      keepComposerDraft(activeId, shown.draft);
    }
    setShown(current);
  }
  const draft = current.draft;
  const writeFor = useRef(activeId);
  writeFor.current = activeId;
  const setDraft = useCallback((change: string | ((d: string) => string)) => {
    setShown((s) => {
      const next = typeof change === 'function' ? change(s.draft) : change;
      keepComposerDraft(writeFor.current, next);
      return { id: writeFor.current, draft: next };
    });
  }, []);
  const [refusal, setRefusal] = useState<string | null>(null);
  const handedOver = active?.draft;
  useEffect(() => {
    if (!inFront || !activeId || handedOver === undefined) return;
    const text = takeDraft(activeId);
    if (text !== null) setDraft(text);
  }, [activeId, handedOver, inFront, setDraft]);
  const submit = () => {
    const id = active?.id ?? newConversation();
    settlePlace(id, place);
    const answer = send(id, draft);
    setRefusal(answer);
    if (!answer) {
      keepComposerDraft(activeId, '');
      setDraft('');
    }
  };
  // A dictation goes to the conversation it was asked for, though another
  // tab came to the front while it was transcribed: that one's kept draft.
  const dictated = useCallback(
    (text: string) => {
      const added = (d: string) => (d.trim() ? `${d.trimEnd()} ${text}` : text);
      if (activeId === null || writeFor.current === activeId) setDraft(added);
      else keepComposerDraft(activeId, added(composerDraft(activeId)));
    },
    [activeId, setDraft],
  );
  const steering = active?.busy && active.steerChannel;
  return (
    <>
      {active?.suggestion && !active.busy && (
        <button className="turn-suggestion" onClick={() => setDraft(active.suggestion ?? '')}>
          {active.suggestion}
        </button>
      )}
      {active && <FooterRow conversation={active} />}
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
          placeholder={steering ? 'Steer the agent while it works…' : 'Message the agent'}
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
        <Effort />
        <div className="agent-composer-row">
          <Picker />
          <Dictate workspace="code" onText={dictated} />
          {active?.busy && (
            <button type="button" className="text-button danger" aria-label="Stop" title="Stop this turn" onClick={() => stopTurn(active.id)}>
              <Square size={11} /> Stop
            </button>
          )}
          <button type="submit" className="text-button primary" aria-label="Send" disabled={!draft.trim()}>
            {steering ? <Check size={13} /> : <Send size={13} />} Send
          </button>
        </div>
      </form>
    </>
  );
});
