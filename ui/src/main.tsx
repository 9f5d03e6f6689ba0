import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/main.css';
import { MainShell } from './core/MainShell';
import './core/debugFlags';
import { installDevLogControls } from './core/devLogControls';
import { initI18n } from './i18n/texts';

// The stored interface language applies before anything is rendered.
initI18n();
installDevLogControls();

// The main window's page. Its views arrive with later work; for now it mounts the empty shell that
// they will fill.
const mount = document.getElementById('app');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <MainShell />
    </StrictMode>,
  );
}
