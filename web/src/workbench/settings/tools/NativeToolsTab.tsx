// Settings → Tools → Native Tools: every tool the agent starts with, each with
// its switch and whether its calls are remembered in past conversations.
import { useEffect, useRef, useState } from 'react';
import { logOnce } from '../../../base/logOnce';
import { LoadView, useLoad } from '../../../ui/load';
import { OutcomeLine, Switch, type Outcome } from '../../../ui/form';
import { readNativeSwitches, readNativeSwitchesInTurn, switchNativeTool, type NativeSwitches } from '../../../services/nativeSwitches';
import { listNativeTools } from '../../../platform/api/tools';

interface ToolDefinition {
  name: string;
  description?: string;
  category?: string;
}

interface Listing {
  tools: ToolDefinition[];
  switches: NativeSwitches;
}

async function readListing(): Promise<Listing> {
  const [tools, switches] = await Promise.all([listNativeTools<ToolDefinition>(), readNativeSwitchesInTurn()]);
  return { tools: Array.isArray(tools?.tools) ? tools.tools : [], switches };
}

function toggled(list: string[], name: string, on: boolean): string[] {
  return on ? [...new Set([...list, name])] : list.filter((n) => n !== name);
}

function ToolRows({ listing }: { listing: Listing }) {
  const [switches, setSwitches] = useState(listing.switches);
  const [outcome, setOutcome] = useState<Outcome>(null);
  // changes sent and not answered yet, and the failure of one since the last time none was
  const inFlight = useRef(0);
  const failed = useRef<string | null>(null);
  // the lists read again (this window back in front): shown as read, unless a click here still waits for its save
  useEffect(() => {
    if (inFlight.current === 0) setSwitches(listing.switches);
  }, [listing]);
  // one tool's switch at a time, on the lists as the server holds them (another window may have changed them);
  // an answer shows only once no later click waits for its own, which brings that click too
  const change = async (list: keyof NativeSwitches, name: string, on: boolean) => {
    setSwitches((shown) => ({ ...shown, [list]: toggled(shown[list], name, on) }));
    setOutcome({ tone: 'busy', text: 'Saving…' });
    inFlight.current += 1;
    let saved: NativeSwitches | null = null;
    try {
      saved = await switchNativeTool(list, name, on);
    } catch (e) {
      failed.current = `The switches were not saved: ${e instanceof Error ? e.message : String(e)}`;
    }
    inFlight.current -= 1;
    if (inFlight.current > 0) return;
    const failure = failed.current;
    failed.current = null;
    if (saved && !failure) {
      setSwitches(saved);
      setOutcome({ tone: 'ok', text: 'Saved ✓' });
      return;
    }
    setOutcome({ tone: 'error', text: failure ?? 'The switches were not saved.' });
    // what the server holds now, as the failed change left it (else the lists stay as shown)
    await readNativeSwitches().then(setSwitches, (e: unknown) => logOnce('settings: the native tool switches were not read again after a failed save', e));
  };
  return (
    <>
      <div className="set-list" role="list" aria-label="Native tools">
        {listing.tools.map((tool) => {
          const on = !switches.disabled.includes(tool.name);
          const remembered = switches.remembered.includes(tool.name);
          return (
            <div key={tool.name} className="set-row" role="listitem" aria-label={tool.name}>
              <div className="set-row-text">
                <div className="set-row-title">
                  <code>{tool.name}</code>
                  {tool.category && <span className="set-badge">{tool.category}</span>}
                </div>
                {tool.description && <div className="set-row-note">{tool.description}</div>}
              </div>
              <div className="set-row-controls">
                <label className="form-check">
                  <input type="checkbox" aria-label={`Remember calls of ${tool.name}`} checked={remembered} onChange={(e) => void change('remembered', tool.name, e.target.checked)} />
                  remember calls
                </label>
                <Switch label={`Offer ${tool.name}`} checked={on} onChange={(v) => void change('disabled', tool.name, !v)} />
              </div>
            </div>
          );
        })}
      </div>
      <OutcomeLine outcome={outcome} />
    </>
  );
}

export function NativeToolsTab() {
  // read again when this window comes to the front: another window may have switched a tool
  const [loaded, retry] = useLoad(readListing, [], { keep: true, inFront: true });
  return (
    <LoadView loaded={loaded} what="the native tools" retry={retry} isEmpty={(l) => l.tools.length === 0} empty="The server lists no native tools.">
      {(listing) => <ToolRows listing={listing} />}
    </LoadView>
  );
}
