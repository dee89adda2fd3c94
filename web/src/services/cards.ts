// Notices at the bottom right. Every new card is also reported to the server
// log, so a user's "I saw a red card" can be found afterwards.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export type CardTone = 'info' | 'success' | 'warning' | 'error' | 'progress';

export interface Card {
  key: string;
  tone: CardTone;
  title: string;
  text: string;
  /** ms until it closes by itself; absent: stays until dismissed */
  lifetime?: number;
  /** 0..1 for progress cards */
  progress?: number;
  actions?: { label: string; run: () => void }[];
}

interface CardsState {
  cards: Card[];
}

export const cardsStore = createStore<CardsState>(() => ({ cards: [] }));

type Reporter = (text: string, error: boolean) => void;
let reporter: Reporter = () => {};

/** The diagnostics module plugs in here (cards must not import it: it imports cards). */
export function setCardReporter(report: Reporter): void {
  reporter = report;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

/** Shows or replaces the card with this key. */
export function showCard(card: Card): void {
  const existing = cardsStore.getState().cards.find((c) => c.key === card.key);
  const isNew = !existing || existing.title !== card.title || existing.text !== card.text;
  cardsStore.setState((s) => ({
    cards: existing ? s.cards.map((c) => (c.key === card.key ? card : c)) : [...s.cards, card],
  }));
  if (isNew && card.tone !== 'progress') reporter(`card: ${card.title}: ${card.text}`, card.tone === 'error');
  const old = timers.get(card.key);
  if (old) clearTimeout(old);
  timers.delete(card.key);
  if (card.lifetime && card.lifetime > 0) {
    timers.set(
      card.key,
      setTimeout(() => closeCard(card.key), card.lifetime),
    );
  }
}

export function closeCard(key: string): void {
  const timer = timers.get(key);
  if (timer) clearTimeout(timer);
  timers.delete(key);
  cardsStore.setState((s) => ({ cards: s.cards.filter((c) => c.key !== key) }));
}

export function useCards(): Card[] {
  return useStore(cardsStore, (s) => s.cards);
}
