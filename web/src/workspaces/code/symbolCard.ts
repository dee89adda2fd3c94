// The symbol card's face: what the index knows of a name — its kind,
// signature, where it is defined and who uses it — each place a link, and
// the count a way to every place (the references panel).
import { openFile } from './openFile';
import type { SymbolCard } from '../../platform/api/search';

export type { SymbolCard };

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function placeLink(path: string, line: number, label: string): HTMLButtonElement {
  const link = el('button', 'symbol-card-place', label);
  link.title = `${path}:${line}`;
  link.addEventListener('mousedown', (e) => e.preventDefault());
  link.addEventListener('click', () => openFile(path, line));
  return link;
}

/** "7 callers": a way to every place (the references panel) when there are any. */
function countRow(card: SymbolCard, openReferences?: () => void): HTMLElement {
  const count = card.relationLabel === 'callers' ? card.callersCount : card.refsCount;
  // "1 callers" reads wrong: one of them is a caller, an import site, a reference
  const counted = `${count} ${count === 1 ? card.relationLabel.replace(/s$/, '') : card.relationLabel}`;
  const row = el('div', 'symbol-card-row symbol-card-count', count > 0 && openReferences ? undefined : counted);
  if (count > 0 && openReferences) {
    const link = el('button', 'symbol-card-place symbol-card-all', counted);
    link.title = 'Every place, in the references panel';
    link.addEventListener('mousedown', (e) => e.preventDefault());
    link.addEventListener('click', openReferences);
    row.append(link);
  }
  return row;
}

export function symbolCardDom(card: SymbolCard, openReferences?: () => void): HTMLElement {
  const box = el('div', 'symbol-card');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', `Symbol ${card.name}`);
  const head = el('div', 'symbol-card-head');
  head.append(el('span', 'symbol-card-name', card.name), el('span', 'symbol-card-kind', card.kind));
  box.append(head);
  if (card.signature) box.append(el('code', 'symbol-card-signature', card.signature));
  const where = el('div', 'symbol-card-row', 'Defined in ');
  where.append(placeLink(card.location.path, card.location.line, `${card.location.path}:${card.location.line}`));
  box.append(where);
  // a module's card (no label) counts nothing: the index counts names, not files
  if (card.relationLabel) box.append(countRow(card, openReferences));
  if (card.topRefs.length) {
    const list = el('div', 'symbol-card-refs');
    for (const ref of card.topRefs) list.append(placeLink(ref.path, ref.line, `${ref.name} · ${ref.path}:${ref.line}`));
    box.append(list);
  }
  return box;
}
