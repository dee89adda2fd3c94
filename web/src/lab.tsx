// The testing lab: every test page side by side, against the server named by ?api=.
import { createRoot } from 'react-dom/client';
import { installTokenWrapper } from './net/tokenWrapper';
import { installErrorHandlers } from './diagnostics';
import { Lab } from './boot/testPages';
import './styles/lab.css';

installTokenWrapper();
installErrorHandlers();
createRoot(document.getElementById('root')!).render(<Lab />);
