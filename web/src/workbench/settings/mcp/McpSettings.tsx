// Settings → MCP Servers: the servers the host reaches, their live state and
// tools, and a call of any tool with its result.
import { useState } from 'react';
import { useKeptState } from '../../../ui/keptForm';
import { Plus, RefreshCw } from 'lucide-react';
import { LoadView, useLoad } from '../../../ui/load';
import { EditDelete, OutcomeLine, refusalOf, Switch, type Outcome, type Refusal } from '../../../ui/form';
import { emptyMcpDraft, MCP_FIELDS, mcpDraftOf, mcpDraftRefusal, mcpEntryOf, type McpDraft } from './mcpEntry';
import { McpCall, type McpTool } from './McpCall';
import { McpServerEditor } from './McpServerEditor';
import * as mcp from '../../../platform/api/mcp';
import { addressWithoutSecrets } from '../../../base/address';

type ServerList = mcp.McpServerList;
type ServerState = mcp.McpServerState;
interface Live {
  servers: Record<string, ServerState>;
  tools: McpTool[];
  errors: Record<string, ServerState>;
}

async function readLive(refresh: boolean): Promise<Live> {
  const status = await mcp.mcpStatus(refresh);
  const tools = await mcp.mcpTools();
  return { servers: status?.servers ?? {}, tools: Array.isArray(tools?.tools) ? tools.tools : [], errors: tools?.errors ?? {} };
}

function stateOf(live: Live | null, name: string): ServerState | null {
  return live?.errors[name] ?? live?.servers[name] ?? null;
}

function StateBadge({ state }: { state: ServerState | null }) {
  if (!state) return <span className="set-badge">not started</span>;
  const tone = state.state === 'connected' ? 'ok' : state.state === 'error' ? 'error' : '';
  return <span className={`set-badge ${tone}`}>{state.state}</span>;
}

// One change of the stored list at a time: two quick changes would otherwise both read the list
// before either wrote, and the second write would drop the first change.
let storedListChanges: Promise<unknown> = Promise.resolve();
function onTheStoredList(change: () => Promise<void>): Promise<void> {
  const run = storedListChanges.then(change);
  // the caller shows a failed change; the next one goes on all the same
  storedListChanges = run.then(
    () => 'changed',
    () => 'failed',
  );
  return run;
}

const KEEP = 'settings.mcp-servers';

function Servers({ list, setAside, reload }: { list: ServerList; setAside: string | null; reload: () => void }) {
  // the form open (and what is typed into it) stays while another page is in front
  const [editing, setEditing] = useKeptState<{ draft: McpDraft; isNew: boolean } | null>(KEEP, null);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [round, setRound] = useState(0);
  // the servers' state is read again after each change of the list: the read brings the host in line
  const [changes, setChanges] = useState(0);
  const [live, retryLive] = useLoad(() => readLive(round > 0), [round, changes]);
  const [calling, setCalling] = useState<McpTool | null>(null);
  // The list is saved whole: each change goes onto the list as the server holds it now, so what
  // another window changed since this one read it stays; the server refuses the write (409) when
  // another change landed after that read. A change of one server (`of`) that another window
  // removed meanwhile is not saved: written onto the list, it would bring it back.
  const write = async (change: (stored: ServerList) => ServerList, done: string, of?: string) => {
    setRefusal(null);
    try {
      await onTheStoredList(async () => {
        const { list: stored, tag } = await mcp.readMcpServersTagged();
        if (of !== undefined && !Object.hasOwn(stored, of)) throw new Error(`${of} was removed in the meantime (in another window, or by a script), so nothing was saved.`);
        await mcp.writeMcpServers(change(stored), tag);
      });
      setEditing(null);
      setOutcome({ tone: 'ok', text: done });
      reload();
      setChanges((c) => c + 1);
    } catch (e) {
      const r = refusalOf(e, MCP_FIELDS);
      setRefusal(r);
      if (!editing) setOutcome({ tone: 'error', text: r.message });
      // the list as stored now: a server removed meanwhile leaves it
      reload();
    }
  };
  const save = (d: McpDraft) => {
    const refused = mcpDraftRefusal(d, editing?.isNew ? undefined : editing?.draft);
    if (refused) {
      setRefusal(refused);
      return;
    }
    void write(
      (stored) => {
        const name = d.name.trim();
        return { ...stored, [name]: editing?.isNew ? mcpEntryOf(d) : mcpEntryOf(d, stored[name], editing?.draft) };
      },
      `Saved ${d.name} ✓`,
      editing?.isNew ? undefined : editing?.draft.name,
    );
  };
  const remove = (name: string) =>
    void write((stored) => {
      const { [name]: _gone, ...rest } = stored;
      return rest;
    }, `Removed ${name}`);
  const names = Object.keys(list).sort();
  const liveValue = live.state === 'ready' ? live.value : null;
  return (
    <>
      <div className="set-head">
        <h3>Servers</h3>
        <div className="form-actions" style={{ marginTop: 0 }}>
          <button type="button" className="text-button" onClick={() => setRound((r) => r + 1)}>
            <RefreshCw size={12} /> Reconnect
          </button>
          <button type="button" className="text-button" onClick={() => setEditing({ draft: emptyMcpDraft(), isNew: true })}>
            <Plus size={12} /> Add a server
          </button>
        </div>
      </div>
      {setAside && (
        <div className="form-refusal" role="alert">
          Your MCP server list could not be read, so it was set aside as ~/.quorvane/USER/{setAside} and the list starts empty. Its servers are in that copy: mend it and put it back, or add them again
          here.
        </div>
      )}
      {names.length === 0 ? (
        <div className="empty-note">No MCP servers yet. Add one: a program the host starts, or an HTTP endpoint.</div>
      ) : (
        <div className="set-list" role="list" aria-label="MCP servers">
          {names.map((name) => {
            const d = mcpDraftOf(name, list[name]!);
            const state = stateOf(liveValue, name);
            return (
              <div key={name} className="set-row" role="listitem" aria-label={name}>
                <div className="set-row-text">
                  <div className="set-row-title">
                    <strong>{name}</strong>
                    <span className="set-badge">{d.type}</span>
                    {live.state === 'loading' ? <span className="set-badge">connecting…</span> : <StateBadge state={state} />}
                  </div>
                  <div className="set-row-note">
                    <code>{d.type === 'stdio' ? [...d.command.split(/\s+/), ...d.args.split('\n')].filter(Boolean).join(' ') : addressWithoutSecrets(d.url)}</code>
                  </div>
                  {state?.error && <div className="form-refusal">{state.error}</div>}
                </div>
                <div className="set-row-controls">
                  <Switch
                    label={`Enable ${name}`}
                    checked={d.enabled}
                    onChange={(on) =>
                      void write(
                        (stored) => ({ ...stored, [name]: mcpEntryOf({ ...mcpDraftOf(name, stored[name] ?? list[name]!), enabled: on }, stored[name]) }),
                        on ? `${name} switched on` : `${name} switched off`,
                        name,
                      )
                    }
                  />
                  <EditDelete name={name} deleteWord="Remove" onEdit={() => setEditing({ draft: d, isNew: false })} onDelete={() => remove(name)} />
                </div>
              </div>
            );
          })}
        </div>
      )}
      <OutcomeLine outcome={outcome} />
      {editing && (
        <McpServerEditor key={editing.draft.name || 'new'} keep={`${KEEP}/form`} initial={editing.draft} isNew={editing.isNew} refusal={refusal} onSave={save} onCancel={() => setEditing(null)} />
      )}
      <div className="set-head">
        <h3>Tools</h3>
      </div>
      <LoadView loaded={live} what="the servers' tools" retry={retryLive} isEmpty={(l) => l.tools.length === 0} empty="No tools yet: the connected servers offer none.">
        {(l) => (
          <div className="set-list" role="list" aria-label="MCP tools">
            {l.tools.map((t) => (
              <div key={t.name} className="set-row" role="listitem" aria-label={t.name}>
                <div className="set-row-text">
                  <div className="set-row-title">
                    <code>{t.tool}</code>
                    <span className="set-badge">{t.server}</span>
                  </div>
                  {t.description && <div className="set-row-note">{t.description}</div>}
                </div>
                <button type="button" className="text-button" aria-label={`Try ${t.name}`} onClick={() => setCalling(t)}>
                  Call…
                </button>
              </div>
            ))}
          </div>
        )}
      </LoadView>
      {calling && <McpCall key={calling.name} tool={calling} />}
    </>
  );
}

export function McpSettings(_props: { tab: string | null }) {
  // a read after a change keeps the list in view (and the change's outcome under it) until it is in
  const [loaded, reload] = useLoad(() => mcp.readMcpServerListing(), [], { keep: true, inFront: true });
  return (
    <LoadView loaded={loaded} what="the MCP servers" retry={reload} isEmpty={() => false} empty={null}>
      {({ list, setAside }) => <Servers list={list} setAside={setAside} reload={reload} />}
    </LoadView>
  );
}
