// A list of places to choose from (several definitions): each row names its
// file and line and opens it; Escape or a click outside closes. Its host also
// holds the references panel, the workspace's other floating list of places.
import { useEffect, useRef } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { openFile } from './openFile';
import { ReferencesPanel } from './ReferencesPanel';

export interface Place {
  path: string;
  line: number;
  column?: number;
  /** the line's text or the symbol's name */
  text?: string;
  /** the line counts the file's open buffer, not the file as saved */
  inBuffer?: boolean;
}

const pickerStore = createStore<{ title: string; places: Place[]; empty: string } | null>(() => null);

export function pickPlace(title: string, places: Place[], empty = 'Nothing found.'): void {
  pickerStore.setState({ title, places, empty }, true);
}

const close = () => pickerStore.setState(null, true);

export function LocationPickerHost() {
  return (
    <>
      <ReferencesPanel />
      <LocationPicker />
    </>
  );
}

function LocationPicker() {
  const picker = useStore(pickerStore);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!picker) return;
    list.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('button.place') ?? [])];
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      buttons[Math.max(0, Math.min(buttons.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [picker]);
  if (!picker) return null;
  return (
    <div className="place-picker-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="place-picker" role="dialog" aria-label={picker.title} ref={list}>
        <header>{picker.title}</header>
        {!picker.places.length && <div className="empty-note">{picker.empty}</div>}
        {picker.places.map((p, i) => (
          <button
            key={i}
            className="place"
            onClick={() => {
              close();
              openFile(p.path, p.line, p.column, p.inBuffer);
            }}
          >
            <span className="place-where" title={`${p.path}:${p.line}`}>
              {p.path}:{p.line}
            </span>
            {p.text && <span className="place-text">{p.text}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
