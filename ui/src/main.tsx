import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/main.css';
import { MainShell } from './core/MainShell';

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
