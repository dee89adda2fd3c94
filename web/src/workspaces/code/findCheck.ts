// Find in the file with a regular expression: the editor's search runs the
// pattern on the page's thread, where one that backtracks without end over a
// line (`(a+)+$` over a long run of a's) would hold the tab for good. A
// pattern is therefore first run over the document in findCheck.worker, under
// a time limit; the search gets it only once it finished there in time, for
// this very text (an edit checks it again). Until then the search holds a
// query that finds nothing, and the find panel says what happens; its
// buttons, Enter and F3, pressed meanwhile, run once the pattern passed.
import { EditorState, Prec, StateEffect, StateField, type Extension, type Text } from '@codemirror/state';
import { EditorView, ViewPlugin, keymap, runScopeHandlers, type Command, type Panel, type ViewUpdate } from '@codemirror/view';
import { SearchQuery, closeSearchPanel, findNext, findPrevious, getSearchQuery, replaceAll, replaceNext, search, selectMatches, setSearchQuery } from '@codemirror/search';
import { workerUrl } from '../../platform/workerUrl';

export interface FindCheckRequest {
  id: number;
  /** the document, when it is not the one the worker was sent last */
  text?: string;
  source: string;
  ignoreCase: boolean;
}
export type FindCheckAnswer = { id: number; matches: number } | { id: number; error: string };

/** How long a pattern may run over the document before it is refused. */
export const FIND_CHECK_MS = 1500;

/** The matches of a pattern over a text, run as the editor's search runs it (flags "gmu", "i" without case). */
export function runFindPattern(text: string, source: string, ignoreCase: boolean): number {
  const re = new RegExp(source, ignoreCase ? 'gmiu' : 'gmu');
  let count = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    count++;
    if (m[0].length === 0) re.lastIndex = m.index + 1;
  }
  return count;
}

type Verdict = 'checking' | 'refused' | null;

/** The pattern the user asked for while it is checked, or after it was refused. */
const asked = StateEffect.define<{ query: SearchQuery | null; verdict: Verdict }>();
const askedField = StateField.define<{ query: SearchQuery | null; verdict: Verdict }>({
  create: () => ({ query: null, verdict: null }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(asked)) value = e.value;
    return value;
  },
});

/** The queries that stand in for a pattern being checked: they find nothing. */
const holds = new WeakSet<SearchQuery>();
function holdFor(q: SearchQuery): SearchQuery {
  const hold = new SearchQuery({ search: q.search, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, replace: q.replace, test: () => false });
  holds.add(hold);
  return hold;
}

/** The last pattern that finished in time, and the document it ran over. */
let passed: { query: SearchQuery; doc: Text } | null = null;
/**
 * Whether two queries run one pattern: the check runs the pattern and its
 * case alone, so another replacement (or a match kept only at a word's
 * edges) is no new pattern to check.
 */
const samePattern = (a: SearchQuery, b: SearchQuery) => a.search === b.search && a.caseSensitive === b.caseSensitive && a.regexp === b.regexp;
const needsCheck = (q: SearchQuery, doc: Text) => q.regexp && q.valid && !holds.has(q) && !(passed && passed.doc === doc && samePattern(passed.query, q));

/** A regular expression about to reach the search (asked for, or the search's own after an edit) is held for its check. */
const holdUnchecked = EditorState.transactionExtender.of((tr) => {
  let query: SearchQuery | null = null;
  for (const e of tr.effects) if (e.is(setSearchQuery)) query = e.value;
  // after an edit the pattern asked for, or the one the search holds, runs over a new text
  if (!query && tr.docChanged) query = tr.startState.field(askedField).query ?? getSearchQuery(tr.startState);
  if (!query || !needsCheck(query, tr.newDoc)) return null;
  return { effects: [setSearchQuery.of(holdFor(query)), asked.of({ query, verdict: 'checking' })] };
});

/** The one worker that checks patterns; ended (and started again) when a check runs out of time or another replaces it. */
class PatternChecker {
  private worker: Worker | null = null;
  private sent: Text | null = null;
  private nextId = 1;
  private running: { id: number; done: (ok: boolean | null) => void; timer: ReturnType<typeof setTimeout> } | null = null;

  /** True when the pattern ran through `doc` in time, false when it did not, null when no worker can run it. */
  check(query: SearchQuery, doc: Text): Promise<boolean | null> {
    if (this.running) this.stop(null);
    if (typeof Worker === 'undefined') return Promise.resolve(null);
    if (!this.worker) {
      try {
        this.worker = new Worker(workerUrl('findCheck.worker.js'), { type: 'module', name: 'findCheck.worker' });
      } catch {
        return Promise.resolve(null);
      }
      this.sent = null;
      this.worker.onmessage = (e: MessageEvent<FindCheckAnswer>) => {
        if (!this.running || e.data.id !== this.running.id) return;
        const { done, timer } = this.running;
        clearTimeout(timer);
        this.running = null;
        done(!('error' in e.data));
      };
      this.worker.onerror = (e) => {
        e.preventDefault();
        this.stop(null);
      };
    }
    const id = this.nextId++;
    const request: FindCheckRequest = { id, source: query.search, ignoreCase: !query.caseSensitive, ...(this.sent === doc ? {} : { text: doc.toString() }) };
    this.sent = doc;
    return new Promise((done) => {
      this.running = { id, done, timer: setTimeout(() => this.stop(false), FIND_CHECK_MS) };
      this.worker!.postMessage(request);
    });
  }

  /** Ends the check under way with `ok`, and its worker with it. */
  private stop(ok: boolean | null) {
    const running = this.running;
    this.running = null;
    this.worker?.terminate();
    this.worker = null;
    this.sent = null;
    if (running) {
      clearTimeout(running.timer);
      running.done(ok);
    }
  }

  end() {
    this.stop(null);
  }
}

/** Checks each held pattern and hands it to the search once it passed, for the document it ran over. */
const runChecks = ViewPlugin.fromClass(
  class {
    private checker = new PatternChecker();
    constructor(private readonly view: EditorView) {
      this.start();
    }
    private typing: ReturnType<typeof setTimeout> | null = null;
    // a command of the panel asked for while its pattern is checked: it runs once the pattern passed
    private waiting: Command | null = null;
    /** Runs `command` now, or once the pattern being checked has passed (dropped if it is refused); false when it ran and did nothing. */
    whenChecked(command: Command): boolean {
      if (this.view.state.field(askedField).verdict === 'checking') {
        this.waiting = command;
        return true;
      }
      this.waiting = null;
      return command(this.view);
    }
    update(u: ViewUpdate) {
      const now = u.state.field(askedField);
      if (now.verdict !== 'checking' || (now === u.startState.field(askedField) && !u.docChanged)) return;
      if (this.typing !== null) clearTimeout(this.typing);
      this.typing = null;
      // a pattern asked for is tried at once; after an edit, once the typing pauses
      if (!u.docChanged) this.start();
      else
        this.typing = setTimeout(() => {
          this.typing = null;
          this.start();
        }, 200);
    }
    private start() {
      const { query, verdict } = this.view.state.field(askedField);
      if (!query || verdict !== 'checking') return;
      const doc = this.view.state.doc;
      void this.checker.check(query, doc).then((ok) => {
        const current = this.view.state.field(askedField);
        if (current.query !== query || this.view.state.doc !== doc) return;
        const waiting = this.waiting;
        this.waiting = null;
        if (ok === false) {
          this.view.dispatch({ effects: asked.of({ query, verdict: 'refused' }) });
          return;
        }
        // passed, or no worker to run it in: the search takes it as it is
        passed = { query, doc };
        this.view.dispatch({ effects: [setSearchQuery.of(query), asked.of({ query: null, verdict: null })] });
        waiting?.(this.view);
      });
    }
    destroy() {
      if (this.typing !== null) clearTimeout(this.typing);
      this.waiting = null;
      this.checker.end();
    }
  },
);

const phrase = (view: EditorView, text: string) => view.state.phrase(text);

function element<K extends keyof HTMLElementTagNameMap>(tag: K, props: Record<string, unknown>, children: (Node | string)[] = []): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key.startsWith('on') || key === 'value' || key === 'checked' || key === 'className') (el as unknown as Record<string, unknown>)[key] = value;
    else el.setAttribute(key, String(value));
  }
  for (const child of children) el.append(child);
  return el;
}

/**
 * The find panel: the editor's own fields, buttons and keys, showing the
 * pattern asked for (not the query that holds it) and, below, whether it is
 * being checked or was refused.
 */
class FindPanel implements Panel {
  dom: HTMLElement;
  private query: SearchQuery;
  private readonly searchField: HTMLInputElement;
  private readonly replaceField: HTMLInputElement;
  private readonly caseField: HTMLInputElement;
  private readonly reField: HTMLInputElement;
  private readonly wordField: HTMLInputElement;
  private readonly status: HTMLElement;

  constructor(private readonly view: EditorView) {
    const query = (this.query = view.state.field(askedField).query ?? getSearchQuery(view.state));
    const commit = () => this.commit();
    const field = (name: string, value: string, label: string, main = false) =>
      element('input', {
        value,
        placeholder: phrase(view, label),
        'aria-label': phrase(view, label),
        className: 'cm-textfield',
        name,
        form: '',
        ...(main ? { 'main-field': 'true' } : {}),
        onchange: commit,
        onkeyup: commit,
      });
    const box = (name: string, checked: boolean) => element('input', { type: 'checkbox', name, form: '', checked, onchange: commit });
    // a button pressed as a field is left runs on what the field then says, once its pattern is checked
    const button = (name: string, run: Command, label: string) => element('button', { className: 'cm-button', name, type: 'button', onclick: () => this.run(run) }, [phrase(view, label)]);
    this.searchField = field('search', query.search, 'Find', true);
    this.replaceField = field('replace', query.replace, 'Replace');
    this.caseField = box('case', query.caseSensitive);
    this.reField = box('re', query.regexp);
    this.wordField = box('word', query.wholeWord);
    this.status = element('div', { className: 'cm-find-status', role: 'status' });
    this.dom = element('div', { className: 'cm-search', onkeydown: (e: KeyboardEvent) => this.keydown(e) }, [
      this.searchField,
      button('next', findNext, 'next'),
      button('prev', findPrevious, 'previous'),
      button('select', selectMatches, 'all'),
      element('label', {}, [this.caseField, phrase(view, 'match case')]),
      element('label', {}, [this.reField, phrase(view, 'regexp')]),
      element('label', {}, [this.wordField, phrase(view, 'by word')]),
      ...(view.state.readOnly ? [] : [element('br', {}), this.replaceField, button('replace', replaceNext, 'replace'), button('replaceAll', replaceAll, 'replace all')]),
      element('button', { name: 'close', type: 'button', 'aria-label': phrase(view, 'close'), onclick: () => closeSearchPanel(view) }, ['×']),
      this.status,
    ]);
    this.showStatus(view.state);
  }

  private commit() {
    const query = new SearchQuery({
      search: this.searchField.value,
      caseSensitive: this.caseField.checked,
      regexp: this.reField.checked,
      wholeWord: this.wordField.checked,
      replace: this.replaceField.value,
    });
    if (query.eq(this.query)) return;
    this.query = query;
    this.view.dispatch({ effects: setSearchQuery.of(query) });
  }

  private keydown(e: KeyboardEvent) {
    // the keys bound for the panel (F3, Ctrl+G, Escape, …)
    if (runScopeHandlers(this.view, e, 'search-panel')) {
      e.preventDefault();
      return;
    }
    if (e.key !== 'Enter') return;
    if (e.target === this.searchField) {
      e.preventDefault();
      this.run(e.shiftKey ? findPrevious : findNext);
    } else if (e.target === this.replaceField) {
      e.preventDefault();
      this.run(replaceNext);
    }
  }

  /** Runs a command of the panel on the pattern the fields show, once it is checked. */
  private run(command: Command) {
    this.commit();
    onceChecked(command)(this.view);
  }

  update(u: ViewUpdate) {
    for (const tr of u.transactions)
      for (const e of tr.effects) {
        // a query set from outside the panel (Ctrl+F on a selection); a hold stands for what the fields show
        if (e.is(setSearchQuery) && !holds.has(e.value) && !e.value.eq(this.query)) this.show(e.value);
        if (e.is(asked) && e.value.query && !e.value.query.eq(this.query)) this.show(e.value.query);
      }
    if (u.state.field(askedField) !== u.startState.field(askedField)) this.showStatus(u.state);
  }

  private show(query: SearchQuery) {
    this.query = query;
    this.searchField.value = query.search;
    this.replaceField.value = query.replace;
    this.caseField.checked = query.caseSensitive;
    this.reField.checked = query.regexp;
    this.wordField.checked = query.wholeWord;
  }

  private showStatus(state: EditorState) {
    const { verdict } = state.field(askedField);
    this.status.textContent =
      verdict === 'refused'
        ? `This pattern takes too long on this file (over ${FIND_CHECK_MS / 1000} s: it backtracks too much); make it simpler.`
        : verdict === 'checking'
          ? 'Trying the pattern…'
          : '';
    this.status.hidden = verdict === null;
  }

  mount() {
    this.searchField.select();
  }

  get top() {
    return false;
  }
}

/** Find in the file whose regular expressions cannot hold the page. */
/** `command` of the search, run at once, or while a pattern is checked once it passed. */
function onceChecked(command: Command): Command {
  return (view) => {
    const checks = view.plugin(runChecks);
    return checks ? checks.whenChecked(command) : command(view);
  };
}

// F3 and Shift+F3, in the text too: a key typed there has the pattern checked again over the new text
const checkedKeys = Prec.high(keymap.of([{ key: 'F3', run: onceChecked(findNext), shift: onceChecked(findPrevious), scope: 'editor search-panel', preventDefault: true }]));

export const guardedFind: Extension = [askedField, holdUnchecked, runChecks, checkedKeys, search({ createPanel: (view) => new FindPanel(view) })];
