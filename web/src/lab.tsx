// The testing lab: every test page side by side, against the server named by ?api=.
import { createRoot } from 'react-dom/client';
import { installTokenWrapper } from './platform/tokenWrapper';
import { installErrorHandlers } from './services/diagnostics';
import { Lab } from './workbench/testPages/testPages';
import './styles/lab.css';

installTokenWrapper();
installErrorHandlers();
createRoot(document.getElementById('root')!).render(<Lab />);
