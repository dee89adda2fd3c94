// The page's entry: token wrapper and error reports first, then the cover's
// gate, the bootstrap and the interface.
import { createRoot } from 'react-dom/client';
import { installTokenWrapper } from './net/tokenWrapper';
import { installErrorHandlers, reportError, reportPageLoad } from './diagnostics';
import { connectServerEvents } from './net/streams';
import { answerStudioTools } from './studio-tools/answer';
import { startPresence } from './services/presence';
import { startAccountCheck } from './services/accountCheck';
import { startUpdateChecks } from './services/update';
import { startReachabilityWatch } from './services/reachability';
import { gate } from './boot/startGate';
import { connectCover, liftCover } from './boot/cover';
import { bootstrap } from './boot/bootstrap';
import { checkServer } from './boot/serverCheck';
import { TEST_PAGES, TestPage } from './boot/testPages';
import { followWindowState } from './shell/windowState';
import { App } from './shell/App';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { startServerLog } from './panels/serverLogFeed';
import { startTreeFeed } from './code/treeFeed';
import { followTheme } from './theme/themeState';
import { startHomeImports } from './agent/homeImport';
import { reportLastStall } from './frames/stallGuard';
import { showCard } from './state/cards';
import './styles/main.css';

installTokenWrapper();
installErrorHandlers();

const root = createRoot(document.getElementById('root')!);
const test = new URLSearchParams(location.search).get('test');

if (test && (TEST_PAGES as readonly string[]).includes(test)) {
  liftCover(undefined, true);
  root.render(<TestPage name={test} />);
} else {
  reportPageLoad();
  gate.start();
  if (document.fonts?.ready) void document.fonts.ready.then(() => gate.earn('fonts'));
  else gate.earn('fonts');
  connectCover(gate);
  answerStudioTools();
  void connectServerEvents();
  startServerLog();
  startTreeFeed();
  startPresence();
  startAccountCheck();
  startUpdateChecks();
  startReachabilityWatch();
  void reportLastStall((title, text) => showCard({ key: 'frame-stall', tone: 'warning', title, text }));
  followWindowState();
  followTheme();
  startHomeImports();
  void bootstrap(gate);
  void checkServer();
  try {
    root.render(
      <ErrorBoundary onError={(e) => { reportError('render', e); gate.fail(); }}>
        <App />
      </ErrorBoundary>,
    );
  } catch (error) {
    reportError('render', error);
    gate.fail();
  }
}
