// One context menu for the code workspace (the editor, the explorer): opened
// at the pointer with a list of actions, closed by a choice, Escape or a click elsewhere.
import { useEffect, useRef } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface MenuItem {
  label: string;
  /** the key that does the same, shown at the right */
  keys?: string;
  run: () => void;
  disabled?: boolean;
  danger?: boolean;
}

interface OpenMenu {
  x: number;
  y: number;
  label: string;
  items: (MenuItem | 'separator')[];
}

const menuStore = createStore<OpenMenu | null>(() => null);

export function openContextMenu(event: { clientX: number; clientY: number; preventDefault(): void }, label: string, items: (MenuItem | 'separator')[]): void {
  event.preventDefault();
  menuStore.setState({ x: event.clientX, y: event.clientY, label, items }, true);
}

const close = () => menuStore.setState(null, true);

/** Whether a context menu is showing (hover cards wait until it is gone). */
export const contextMenuOpen = () => menuStore.getState() !== null;

export function ContextMenuHost() {
  const menu = useStore(menuStore);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    box.current?.querySelector<HTMLButtonElement>('button:not([disabled])')?.focus();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const onDown = (e: PointerEvent) => !box.current?.contains(e.target as Node) && close();
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('blur', close);
    };
  }, [menu]);
  if (!menu) return null;
  // Kept inside the window: a menu opened near an edge opens towards the middle.
  const left = Math.min(menu.x, window.innerWidth - 240);
  const top = Math.min(menu.y, window.innerHeight - 28 * menu.items.length - 16);
  return (
    <div ref={box} className="code-menu" role="menu" aria-label={menu.label} style={{ left, top: Math.max(4, top) }}>
      {menu.items.map((item, i) =>
        item === 'separator' ? (
          <div key={i} className="code-menu-separator" role="separator" />
        ) : (
          <button
            key={i}
            role="menuitem"
            className={item.danger ? 'danger' : undefined}
            disabled={item.disabled}
            onClick={() => {
              close();
              item.run();
            }}
          >
            <span>{item.label}</span>
            {item.keys && <kbd>{item.keys}</kbd>}
          </button>
        ),
      )}
    </div>
  );
}
