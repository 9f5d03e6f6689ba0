import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './indicator.css';
import { IndicatorShell } from './IndicatorShell';

// The dictation indicator window's page: bars and a status card, driven by the dictation state.
const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <IndicatorShell />
    </StrictMode>,
  );
}
