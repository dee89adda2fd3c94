// What the page tells the server about itself: uncaught errors, cards, and why
// it (re)loaded. Fire-and-forget, and kept alive across an unload.
import { postPageLoad, postStudioError, postThreeDLines as postLines } from '../../platform/api/diagnostics';
import { setCardReporter } from '../cards';
import { errorReportText, isIgnoredError, ReportGate } from './report';
import { readStorage, writeStorage } from '../../platform/storage';

const gate = new ReportGate();

/** Reports one error or warning text; admitted at most twenty a minute. */
export function reportText(text: string, error: boolean): void {
  if (!gate.admit(text, Date.now())) return;
  postStudioError(text, error);
}

/** Lines for the server's 3D editor log; the caller batches them. */
export function postThreeDLines(lines: string[]): void {
  postLines(lines);
}

export function reportError(source: string, value: unknown): void {
  if (isIgnoredError(value)) return;
  reportText(errorReportText(source, value), true);
}

let installed = false;

export function installErrorHandlers(): void {
  if (installed) return;
  installed = true;
  setCardReporter((text, error) => reportText(text.slice(0, 3000), error));
  window.addEventListener('error', (event) => {
    reportError('uncaught', event.error ?? event.message);
  });
  window.addEventListener('unhandledrejection', (event) => {
    reportError('unhandled rejection', event.reason);
  });
}

const RELOAD_REASON_KEY = 'quorvane:reload-reason';
const LAST_LOAD_KEY = 'quorvane:last-page-load';

/** Reloads the page, leaving the reason for the next load's report. */
export function reloadPage(reason: string): void {
  // storage may be off; the next load then reports no reason
  writeStorage('session', RELOAD_REASON_KEY, reason);
  location.reload();
}

export function reportPageLoad(): void {
  const entry = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  let message = entry?.type ?? 'navigate';
  const reason = readStorage('session', RELOAD_REASON_KEY);
  writeStorage('session', RELOAD_REASON_KEY, null);
  if (reason) message += `, by the app: ${reason}`;
  else if (message === 'reload') message += ', no reason given (a hand or the webview)';
  const last = Number(readStorage('session', LAST_LOAD_KEY));
  if (Number.isFinite(last) && last > 0) message += `; the load before it was ${Math.round((Date.now() - last) / 1000)} s ago`;
  writeStorage('session', LAST_LOAD_KEY, String(Date.now()));
  postPageLoad(message);
}
