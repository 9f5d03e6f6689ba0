import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import texts from 'virtual:texts/subset?keys=dictation.card,dictation.cardClose';
import './indicator.css';
import { provideTables } from '../i18n';
import { IndicatorShell } from './IndicatorShell';

// The dictation indicator window's page: bars and a status card, driven by the dictation state. Of
// the texts it holds only the cards' and the close button's, in both languages, so that it follows a
// language switched in the main window from the next event on without fetching anything.
provideTables(texts);
const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <IndicatorShell />
    </StrictMode>,
  );
}
