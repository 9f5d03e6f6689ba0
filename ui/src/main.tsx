import './styles/main.css';
import './core/debugFlags';
import { startMainPage } from './app/start';
import { installDevLogControls } from './core/devLogControls';
import { initI18n } from './i18n/texts';
import { exitGuard } from './shell/exitGuard';

// Before anything is shown: the stored interface language, and the exit guard, so that a quit asked
// for while the page starts still waits for it.
initI18n();
installDevLogControls();
exitGuard.start();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void startMainPage());
else void startMainPage();
