// The built-in model providers: each one's state, its key, disconnect, and
// its catalog with the favourites the pickers list first.
import { useState } from 'react';
import { useStore } from 'zustand';
import { ChevronDown, ChevronRight, Copy, Image as ImageIcon, RefreshCw, Star } from 'lucide-react';
import { flatModelId, loadModels, modelsStore, setFavourite } from '../../../services/models/models';
import { ConnectionState, errorText, Group, KeyField, ReadNote, useRowAction, when } from './parts';
import * as providers from '../../../platform/api/providers';
import type { CatalogModel, ProviderRow } from '../../../platform/api/providers';
import { tryAction } from '../../../services/failures';
import { loadedValue, useLoad } from '../../../ui/load';

export type { ProviderRow };

function ProviderIcon({ row }: { row: ProviderRow }) {
  const [failed, setFailed] = useState(false);
  if (!row.icon || failed)
    return (
      <span className="provider-icon provider-icon-letter" aria-hidden="true">
        {row.display_name.slice(0, 1)}
      </span>
    );
  return <img className="provider-icon" src={row.icon} alt="" onError={() => setFailed(true)} />;
}

function Catalog({ row }: { row: ProviderRow }) {
  // read again when the provider or its connection changes; Refresh asks the provider itself
  const [catalog, , reread] = useLoad((_signal, refresh?: boolean) => providers.providerCatalog(row.kind, refresh === true), [row.kind, row.connected_at], { keep: true });
  const [filter, setFilter] = useState('');
  const favourites = useStore(modelsStore, (s) => s.favourites);
  const answer = loadedValue(catalog, null);
  const models: CatalogModel[] = answer?.models ?? [];
  const reading = catalog.state === 'loading' || (catalog.state === 'ready' && catalog.reading === true);
  const wanted = filter.trim().toLowerCase();
  const shown = models.filter((m) => !wanted || m.id.toLowerCase().includes(wanted) || (m.name ?? '').toLowerCase().includes(wanted));
  return (
    <div className="provider-catalog" aria-label={`${row.display_name} models`}>
      <div className="provider-catalog-head">
        <input className="field-look" type="search" aria-label={`Find a ${row.display_name} model`} placeholder="Find a model" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <button type="button" className="text-button" onClick={() => void reread(true)} disabled={reading}>
          <RefreshCw size={12} aria-hidden="true" /> Refresh
        </button>
      </div>
      {answer?.stale === true && <ReadNote>{row.display_name} could not be asked just now; this is the list kept from before.</ReadNote>}
      {reading && !models.length && <ReadNote>Reading {row.display_name}'s models…</ReadNote>}
      {catalog.state === 'failed' && <ReadNote error>{catalog.error}</ReadNote>}
      {catalog.state === 'ready' && !reading && !shown.length && <ReadNote>{wanted ? 'No model matches.' : `${row.display_name} lists no chat models for this key.`}</ReadNote>}
      {shown.length > 0 && (
        <ul className="provider-models" aria-label={`${row.display_name} model list`}>
          {shown.slice(0, 200).map((m) => {
            const flat = flatModelId({ provider: row.kind, id: m.id });
            const on = favourites.includes(flat);
            return (
              <li key={m.id} className="provider-model">
                <button
                  type="button"
                  className={`icon-button favourite${on ? ' on' : ''}`}
                  aria-pressed={on}
                  aria-label={`${on ? 'Remove' : 'Add'} ${m.name ?? m.id} ${on ? 'from' : 'to'} favourites`}
                  onClick={() => void tryAction('model-favourite', 'The favourite was not saved', () => setFavourite(flat, !on))}
                >
                  <Star size={13} aria-hidden="true" />
                </button>
                <span className="provider-model-name">{m.name ?? m.id}</span>
                <span className="provider-model-id">{m.id}</span>
                {m.context_length ? <span className="provider-model-meta">{Math.round(m.context_length / 1000)}k</span> : null}
              </li>
            );
          })}
          {shown.length > 200 && <li className="provider-model provider-model-more">{shown.length - 200} more — narrow the list to find them.</li>}
        </ul>
      )}
    </div>
  );
}

function Provider({ row, changed }: { row: ProviderRow; changed: () => void }) {
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const since = when(row.connected_at);
  // The kept key is read only to hand it to the clipboard; it is never drawn.
  const copyKey = async () => {
    setError(null);
    try {
      const secret = await providers.providerSecret(row.kind);
      await navigator.clipboard.writeText(secret?.api_key ?? '');
      setCopied(true);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const disconnect = useRowAction(changed);
  return (
    <div className="models-row" role="group" aria-label={row.display_name}>
      <div className="models-row-head">
        <ProviderIcon row={row} />
        <div className="models-row-title">
          <div className="models-row-name">
            {row.display_name}
            {row.media && (
              <span className="models-badge" title="Also makes pictures and video in Media → Generate">
                <ImageIcon size={11} aria-hidden="true" /> Pictures
              </span>
            )}
          </div>
          <div className="models-row-sub">{row.base_url}</div>
        </div>
        <ConnectionState on={row.connected === true} hint={row.key_hint} since={since} />
      </div>
      <KeyField
        name={row.display_name}
        set={row.connected === true}
        save={async (key) => {
          await providers.connectProvider(row.kind, key);
          changed();
        }}
      />
      {row.connected && (
        <div className="models-row-actions">
          <button type="button" className="text-button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {open ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />} Models
            {row.catalog?.model_count !== undefined && <span className="models-count">{row.catalog.model_count}</span>}
          </button>
          <button type="button" className="text-button" onClick={() => void copyKey()}>
            <Copy size={12} aria-hidden="true" /> {copied ? 'Key copied' : 'Copy key'}
          </button>
          <button type="button" className="text-button danger" onClick={() => void disconnect.run(() => providers.disconnectProvider(row.kind))}>
            Disconnect
          </button>
        </div>
      )}
      {(error ?? disconnect.error) && <ReadNote error>{error ?? disconnect.error}</ReadNote>}
      {row.connected && open && <Catalog row={row} />}
    </div>
  );
}

export function ProviderList({ onChange }: { onChange?: () => void }) {
  const [list, , reread] = useLoad(() => providers.listProviders().then((rows) => (Array.isArray(rows) ? rows : [])), [], { keep: true, inFront: true });
  // A connection changes what every picker offers.
  const changed = () => {
    onChange?.();
    void reread().then(() => loadModels());
  };
  return (
    <Group title="Providers" description="Chat, picture and video models on your own keys. A key is checked with the provider before it is kept, and is never shown again.">
      {list.state === 'loading' && <ReadNote>Reading the providers…</ReadNote>}
      {list.state === 'failed' && <ReadNote error>{list.error}</ReadNote>}
      {loadedValue(list, []).map((row) => (
        <Provider key={row.kind} row={row} changed={changed} />
      ))}
    </Group>
  );
}
