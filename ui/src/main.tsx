import './styles';
import { startMainPage } from './root';
import { installDevLogControls } from './core';
import { startPageTexts } from './i18n';
import { exitGuard } from './hubItems';

// Before anything is shown: the stored interface language and its texts, and the exit guard, so that
// a quit asked for while the page starts still waits for it.
const texts = startPageTexts();
installDevLogControls();
exitGuard.start();

const domReady = new Promise<void>((resolve) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => resolve());
  else resolve();
});
void Promise.all([texts, domReady]).then(() => startMainPage());
