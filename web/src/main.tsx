// The page's entry: token wrapper and error reports first, then the cover's
// gate, the bootstrap and the interface.
import { createRoot } from 'react-dom/client';
import { installTokenWrapper } from './platform/tokenWrapper';
import { installErrorHandlers, reportError, reportPageLoad } from './services/diagnostics';
import { connectServerEvents } from './platform/streams';
import { answerStudioTools } from './workbench/studio-tools/answer';
import { startPresence } from './services/presence';
import { startAccountCheck } from './services/accountCheck';
import { startUpdateChecks } from './services/update';
import { startReachabilityWatch } from './services/reachability';
import { gate } from './services/boot/startGate';
import { connectCover, liftCover } from './workbench/boot/cover';
import { bootstrap } from './workbench/boot/bootstrap';
import { checkServer, watchServerLoss } from './workbench/boot/serverCheck';
import { TEST_PAGES } from './workbench/testPages/names';
import { followWindowState } from './services/windowState';
import { App } from './workbench/shell/App';
import { ErrorBoundary } from './ui/ErrorBoundary';
import { startServerLog } from './services/serverLogFeed';
import { startTreeFeed } from './services/treeFeed';
import { startProjectFolderWatch } from './services/projectFolder';
import { followTheme } from './services/theme/themeState';
import { followEditorSettings } from './services/editorSettings';
import { startHomeImports } from './workspaces/agent/homeImport';
import { reportLastStall } from './workbench/frames/stallGuard';
import { showCard } from './services/cards';
import { offerWorkspaceActions } from './workbench/offers';
import './styles/main.css';

installTokenWrapper();
installErrorHandlers();

const root = createRoot(document.getElementById('root')!);
const test = new URLSearchParams(location.search).get('test');

if (test && (TEST_PAGES as readonly string[]).includes(test)) {
  liftCover(undefined, true);
  // the test pages' code loads only for them, not with every start
  void import('./workbench/testPages/testPages').then(
    ({ TestPage }) => root.render(<TestPage name={test} />),
    (error: unknown) => reportError('render', error),
  );
} else {
  reportPageLoad();
  gate.start();
  if (document.fonts?.ready) void document.fonts.ready.then(() => gate.earn('fonts'));
  else gate.earn('fonts');
  connectCover(gate);
  offerWorkspaceActions();
  answerStudioTools();
  void connectServerEvents();
  startServerLog();
  startTreeFeed();
  startProjectFolderWatch();
  startPresence();
  startAccountCheck();
  startUpdateChecks();
  startReachabilityWatch();
  void reportLastStall((title, text) => showCard({ key: 'frame-stall', tone: 'warning', title, text }));
  followWindowState();
  followTheme();
  followEditorSettings();
  startHomeImports();
  void bootstrap(gate);
  void checkServer();
  watchServerLoss();
  try {
    root.render(
      <ErrorBoundary
        onError={(e) => {
          reportError('render', e);
          gate.fail();
        }}
      >
        <App />
      </ErrorBoundary>,
    );
  } catch (error) {
    reportError('render', error);
    gate.fail();
  }
}
