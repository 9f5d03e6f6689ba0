import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './indicator.css';
import { IndicatorShell } from './IndicatorShell';

// The dictation indicator window's page. The card itself arrives with later work; the shell already
// follows the dictation state so the window's wiring can be checked end to end.
const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <IndicatorShell />
    </StrictMode>,
  );
}
