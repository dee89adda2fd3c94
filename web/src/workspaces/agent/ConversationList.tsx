// The panel's list of earlier conversations: the project's, most recently
// updated first, found by their text, opened as tabs, deleted after asking;
// then each plugin's chats.
import { useStore } from 'zustand';
import { useEffect, useState } from 'react';
import { ChevronRight, Download, MessageSquare, Search, Trash2 } from 'lucide-react';
import { useApp } from '../../services/app';
import { readInstalledPlugins } from '../../services/plugins/manifests';
import { pluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { forget, openStored, useAgent } from './conversations';
import { IMPORTED, listConversations, listPluginChats, readMessage, searchConversations, type ConversationSummary, type Place, type PluginChatSummary, type SearchHit } from './library';
import { ago } from './when';
import { TranscriptImport } from './TranscriptImport';

type Load<T> = { state: 'loading' } | { state: 'failed'; text: string } | { state: 'ready'; value: T };

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

function useLoad<T>(read: () => Promise<T>, deps: unknown[]): Load<T> {
  const [load, setLoad] = useState<Load<T>>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    read().then(
      (value) => live && setLoad({ state: 'ready', value }),
      (error) => live && setLoad({ state: 'failed', text: reason(error) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return load;
}

function Asking({ title, onYes, onNo }: { title: string; onYes: () => void; onNo: () => void }) {
  return (
    <div className="history-ask" role="alertdialog" aria-label={`Delete ${title}`}>
      <span>Delete “{title}”? Its messages and its agents’ records go too.</span>
      <button className="text-button danger" onClick={onYes}>
        Delete
      </button>
      <button className="text-button" onClick={onNo} autoFocus>
        Keep
      </button>
    </div>
  );
}

function Row({ title, meta, imported, onOpen, onDelete }: { title: string; meta: string[]; imported?: boolean; onOpen: () => void; onDelete: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <li className="history-row">
      <button className="history-open" onClick={onOpen} title={title}>
        <span className="history-title">
          {imported ? <Download size={11} aria-label="Imported" /> : <MessageSquare size={11} aria-hidden="true" />}
          {title || 'Untitled conversation'}
        </span>
        <span className="history-meta">
          {imported && <span className="history-badge">Imported</span>}
          {meta.join(' · ')}
        </span>
      </button>
      <button className="icon-button history-delete" aria-label={`Delete ${title}`} title="Delete" onClick={() => setAsking(true)}>
        <Trash2 size={12} />
      </button>
      {asking && (
        <Asking
          title={title}
          onNo={() => setAsking(false)}
          onYes={() => {
            setAsking(false);
            onDelete().catch((error) => setFailure(`Not deleted: ${reason(error)}`));
          }}
        />
      )}
      {failure && (
        <div className="history-failure" role="alert">
          {failure}
        </div>
      )}
    </li>
  );
}

function summaryMeta(c: ConversationSummary): string[] {
  return [...(c.session_number ? [`Session ${c.session_number}`] : []), ago(Number(c.updated_at)), `${c.turn_count} ${c.turn_count === 1 ? 'turn' : 'turns'}`];
}

function Hit({ hit, place, onOpen }: { hit: SearchHit; place: Place; onOpen: () => void }) {
  const [whole, setWhole] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const cut = hit.content.length >= 4000 && whole === null;
  return (
    <li className="history-hit">
      <button className="history-open" onClick={onOpen}>
        <span className="history-title">{hit.conversation_title || 'Untitled conversation'}</span>
        <span className="history-meta">
          {hit.role === 'tool' ? `Tool ${hit.tool_name ?? ''}` : hit.role === 'user' ? 'You' : 'Agent'}
          {hit.timestamp_ms ? ` · ${ago(hit.timestamp_ms)}` : ''}
        </span>
        <span className="history-snippet">{whole ?? hit.content}</span>
      </button>
      {cut && (
        <button
          className="text-button"
          onClick={() =>
            readMessage(hit.message_id, place).then(
              (m) => setWhole(m.content),
              (error) => setFailure(reason(error)),
            )
          }
        >
          Show the whole message
        </button>
      )}
      {failure && (
        <div className="history-failure" role="alert">
          {failure}
        </div>
      )}
    </li>
  );
}

function SearchResults({ query, place, onOpened }: { query: string; place: Place; onOpened: () => void }) {
  const revision = useAgent((s) => s.revision);
  const hits = useLoad(() => searchConversations(query, 20, place), [query, revision, place]);
  if (hits.state === 'loading')
    return (
      <div className="empty-note" aria-busy="true">
        Searching…
      </div>
    );
  if (hits.state === 'failed')
    return (
      <div className="history-failure" role="alert">
        The search failed: {hits.text}
      </div>
    );
  if (!hits.value.length) return <div className="empty-note">No conversation mentions “{query}”.</div>;
  return (
    <ul className="history-list" aria-label="Search results">
      {hits.value.map((hit) => (
        <Hit key={hit.message_id} hit={hit} place={place} onOpen={() => void openStored(hit.conversation_id, undefined, place).then(onOpened)} />
      ))}
    </ul>
  );
}

function PluginChats({ onOpened }: { onOpened: () => void }) {
  const revision = useAgent((s) => s.revision);
  const changes = useStore(pluginSurfaces, (s) => s.changes);
  const groups = useLoad(async () => {
    const plugins = await readInstalledPlugins().catch(() => []);
    const lists = await Promise.all(plugins.map(async (p) => ({ id: p.id, name: p.name || p.id, chats: await listPluginChats(p.id).catch(() => [] as PluginChatSummary[]) })));
    return lists.filter((g) => g.chats.length > 0);
  }, [revision, changes]);
  if (groups.state !== 'ready' || !groups.value.length) return null;
  return (
    <>
      {groups.value.map((g) => (
        <section key={g.id} aria-label={`${g.name} chats`}>
          <h4 className="history-group">{g.name}</h4>
          <ul className="history-list">
            {g.chats.map((c) => (
              <Row
                key={c.id}
                title={c.title}
                meta={[ago(c.updated_at), `${c.turns} ${c.turns === 1 ? 'turn' : 'turns'}`]}
                onOpen={() => void openStored(c.id, g.id).then(onOpened)}
                onDelete={() => forget(c.id, g.id)}
              />
            ))}
          </ul>
        </section>
      ))}
    </>
  );
}

/** Claude Code's own sessions, brought in beside the project's conversations. */
function ImportSection() {
  const [open, setOpen] = useState(false);
  return (
    <section className="history-import">
      <button className="history-group history-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={11} className={open ? 'turned' : ''} aria-hidden="true" /> Import from Claude Code
      </button>
      {open && <TranscriptImport />}
    </section>
  );
}

/** `onOpened`: a conversation was opened as a tab (the panel shows it). `place`: the companion's conversations, else the project's. */
export function ConversationList({ onOpened, place }: { onOpened: () => void; place?: Place }) {
  const open = useApp((s) => s.project);
  // the companion's conversations are kept in its own folder, with or without a project
  const project = place === 'companion' ? { path: 'companion' } : open;
  const revision = useAgent((s) => s.revision);
  const [query, setQuery] = useState('');
  const [searched, setSearched] = useState('');
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setSearched(query.trim()), 250);
    return () => clearTimeout(t);
  }, [query]);
  const list = useLoad(() => (project ? listConversations(place) : Promise.resolve([])), [project?.path, revision]);
  const opened = (id: string) => {
    setOpenFailure(null);
    openStored(id, undefined, place).then(onOpened, (error) => setOpenFailure(`It did not open: ${reason(error)}`));
  };
  return (
    <div className="history" aria-label="Earlier conversations">
      <label className="history-search">
        <Search size={12} aria-hidden="true" />
        <input type="search" aria-label="Search conversations" placeholder="Search conversations" value={query} onChange={(e) => setQuery(e.target.value)} disabled={!project} />
      </label>
      {openFailure && (
        <div className="history-failure" role="alert">
          {openFailure}
        </div>
      )}
      {!project ? (
        <div className="empty-note">Conversations are kept inside a project. Open a project to see its conversations and keep new ones.</div>
      ) : searched ? (
        <SearchResults query={searched} place={place} onOpened={onOpened} />
      ) : list.state === 'loading' ? (
        <div className="empty-note" aria-busy="true">
          Loading conversations…
        </div>
      ) : list.state === 'failed' ? (
        <div className="history-failure" role="alert">
          The conversations could not be read: {list.text}
        </div>
      ) : list.value.length === 0 ? (
        <div className="empty-note">
          {place === 'companion' ? 'No conversations with the companion yet. What you ask it is kept here.' : 'No conversations in this project yet. What you ask the agent is kept here.'}
        </div>
      ) : (
        <ul className="history-list" aria-label="Conversations">
          {list.value.map((c) => (
            <Row key={c.id} title={c.title} meta={summaryMeta(c)} imported={c.source === IMPORTED} onOpen={() => opened(c.id)} onDelete={() => forget(c.id, undefined, place)} />
          ))}
        </ul>
      )}
      {!searched && <PluginChats onOpened={onOpened} />}
      {open && place !== 'companion' && !searched && <ImportSection />}
    </div>
  );
}
