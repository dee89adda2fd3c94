// The layer stack, top first: show or hide, choose, rename, reorder, group,
// and add pixels, group and adjustment layers.
import { useState } from 'react';
import { ArrowDown, ArrowUp, Eye, EyeOff, Folder, FolderPlus, ImagePlus, Lock, SlidersHorizontal, Trash2 } from 'lucide-react';
import { ADJUSTMENTS, groupLayer, insertAbove, moveLayer, newId, pixelsLayer, removeLayer, type Adjustment, type Layer, type Tab } from './doc';
import { makeCanvas } from '../../../ui/raster';
import { keepPixels } from './livePixels';
import { commitDoc, updateTab } from './actions';

function depth(layers: Layer[], layer: Layer): number {
  let d = 0;
  let p = layer.parent;
  while (p && d < 32) {
    d++;
    p = layers.find((l) => l.id === p)?.parent ?? null;
  }
  return d;
}

/** A new empty pixels layer above the active one, there at once (its empty picture is stored behind it). */
export function addPixelsLayer(tab: Tab): void {
  const layer = pixelsLayer(newId('layer'), `Layer ${tab.layers.length + 1}`, tab.width, tab.height, keepPixels(makeCanvas(tab.width, tab.height)));
  commitDoc('New layer', (t) => ({ ...t, layers: insertAbove(t.layers, layer, t.active_layer_id), active_layer_id: layer.id }));
}

export function addAdjustmentLayer(tab: Tab, adjustment: Adjustment, label: string): void {
  const layer: Layer = { ...pixelsLayer(newId('layer'), label, tab.width, tab.height, ''), kind: 'adjustment', pixels: null, adjustment };
  commitDoc(`New ${label}`, (t) => ({ ...t, layers: insertAbove(t.layers, layer, t.active_layer_id), active_layer_id: layer.id }));
}

export function LayersPanel({ tab }: { tab: Tab }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [name, setName] = useState('');
  const active = tab.layers.find((l) => l.id === tab.active_layer_id) ?? null;
  const shown = [...tab.layers].reverse();

  const select = (id: string) => {
    if (id !== tab.active_layer_id) updateTab(tab.id, (t) => ({ ...t, active_layer_id: id }));
  };
  const rename = (layer: Layer) => {
    const wanted = name.trim();
    setRenaming(null);
    if (wanted && wanted !== layer.name) commitDoc('Rename layer', (t) => ({ ...t, layers: t.layers.map((l) => (l.id === layer.id ? { ...l, name: wanted } : l)) }));
  };
  const remove = () => {
    if (!active || tab.layers.length <= 1) return;
    commitDoc('Delete layer', (t) => {
      const layers = removeLayer(t.layers, active.id);
      return layers.length === 0 ? t : { ...t, layers, active_layer_id: layers.at(-1)!.id };
    });
  };
  const group = () => {
    if (!active) return;
    const g: Layer = { ...pixelsLayer(newId('group'), 'Group', tab.width, tab.height, ''), kind: 'group', pixels: null };
    commitDoc('Group layer', (t) => ({ ...t, layers: groupLayer(t.layers, active.id, g), active_layer_id: g.id }));
  };

  return (
    <section className="editor-panel" aria-label="Layers">
      <div className="editor-panel-head">
        <h4>Layers</h4>
        <div className="editor-panel-tools">
          <button type="button" className="editor-icon" title="New pixels layer" aria-label="New layer" onClick={() => addPixelsLayer(tab)}>
            <ImagePlus size={14} aria-hidden="true" />
          </button>
          <button type="button" className="editor-icon" title="Put the layer in a group" aria-label="Group layer" disabled={!active} onClick={group}>
            <FolderPlus size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="editor-icon"
            title="Move up"
            aria-label="Move layer up"
            disabled={!active}
            onClick={() => active && commitDoc('Move layer up', (t) => ({ ...t, layers: moveLayer(t.layers, active.id, 1) }))}
          >
            <ArrowUp size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="editor-icon"
            title="Move down"
            aria-label="Move layer down"
            disabled={!active}
            onClick={() => active && commitDoc('Move layer down', (t) => ({ ...t, layers: moveLayer(t.layers, active.id, -1) }))}
          >
            <ArrowDown size={14} aria-hidden="true" />
          </button>
          <button type="button" className="editor-icon" title="Delete layer" aria-label="Delete layer" disabled={!active || tab.layers.length <= 1} onClick={remove}>
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </div>
      </div>
      <label className="editor-add-adjustment">
        <SlidersHorizontal size={13} aria-hidden="true" />
        <select
          aria-label="Add adjustment layer"
          value=""
          onChange={(e) => {
            const kind = ADJUSTMENTS.find((a) => a.type === e.target.value);
            if (kind) addAdjustmentLayer(tab, structuredClone(kind.initial), kind.label);
          }}
        >
          <option value="">Add adjustment…</option>
          {ADJUSTMENTS.map((a) => (
            <option key={a.type} value={a.type}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
      <ul className="editor-layers" role="listbox" aria-label="Layer stack">
        {shown.map((layer) => (
          <li
            key={layer.id}
            role="option"
            aria-selected={layer.id === tab.active_layer_id}
            aria-label={layer.name}
            className={`editor-layer${layer.id === tab.active_layer_id ? ' selected' : ''}`}
            style={{ paddingLeft: 6 + depth(tab.layers, layer) * 14 }}
            onClick={() => select(layer.id)}
          >
            <button
              type="button"
              className="editor-icon"
              aria-label={layer.visible ? `Hide ${layer.name}` : `Show ${layer.name}`}
              onClick={(e) => {
                e.stopPropagation();
                commitDoc(layer.visible ? 'Hide layer' : 'Show layer', (t) => ({ ...t, layers: t.layers.map((l) => (l.id === layer.id ? { ...l, visible: !l.visible } : l)) }));
              }}
            >
              {layer.visible ? <Eye size={13} aria-hidden="true" /> : <EyeOff size={13} aria-hidden="true" />}
            </button>
            {layer.kind === 'group' && <Folder size={13} aria-hidden="true" className="editor-layer-kind" />}
            {layer.kind === 'adjustment' && <SlidersHorizontal size={13} aria-hidden="true" className="editor-layer-kind" />}
            {layer.clipped && (
              <span className="editor-layer-clip" title="Clipped to the layer below">
                ↳
              </span>
            )}
            {renaming === layer.id ? (
              <input
                className="studio-input editor-rename"
                aria-label="Layer name"
                autoFocus
                value={name}
                onChange={(e) => setName(e.target.value)}
                onBlur={() => rename(layer)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') rename(layer);
                  if (e.key === 'Escape') setRenaming(null);
                }}
                onClick={(e) => e.stopPropagation()}
              />
            ) : (
              <span
                className="editor-layer-name"
                onDoubleClick={() => {
                  setRenaming(layer.id);
                  setName(layer.name);
                }}
                title="Double-click to rename"
              >
                {layer.name}
              </span>
            )}
            {layer.mask && (
              <span className={`editor-mask-chip${layer.mask_enabled ? '' : ' off'}`} title={layer.mask_enabled ? 'Mask on' : 'Mask off'}>
                mask
              </span>
            )}
            {(layer.lock_pixels || layer.lock_position) && <Lock size={11} aria-label="Locked" className="editor-layer-kind" />}
          </li>
        ))}
      </ul>
    </section>
  );
}
