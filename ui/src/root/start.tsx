// The main page's start: the controller runs its start-up sequence before any view is mounted. A read
// of the hosted service that fails does not fail the sequence (the shell opens and says what is
// missing); only a fault of the page itself leaves a failure page, in the interface language, whose
// way on is a reload.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { errorText } from '../core';
import { logger } from '../core';
import { AppRoot } from './AppRoot';
import { LocaleScope, t } from '../i18n';
import { AppController, getAuthState } from '../state';
import { loadScreen } from './screens';

function showFailure(element: HTMLElement, message: string): void {
  element.replaceChildren();
  const page = document.createElement('div');
  page.setAttribute('data-start-failure', '');
  page.style.cssText =
    'min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:12px;background:#fef3c7;color:#78350f;padding:24px;text-align:center';
  const heading = document.createElement('h1');
  heading.textContent = t('errors.initFailed');
  heading.style.cssText = 'font-size:1.5rem;font-weight:600';
  const text = document.createElement('p');
  text.textContent = message;
  const reload = document.createElement('button');
  reload.textContent = t('errors.reloadApp');
  reload.style.cssText = 'padding:8px 16px;border-radius:6px;background:#78350f;color:#fef3c7';
  reload.addEventListener('click', () => window.location.reload());
  page.append(heading, text, reload);
  element.append(page);
}

// While the start's reads run (a slow network may take a while), the window shows the outline of the
// shell, never a blank page.
function showStarting(element: HTMLElement): void {
  const page = document.createElement('div');
  page.setAttribute('data-start-loading', '');
  page.setAttribute('role', 'status');
  page.setAttribute('aria-busy', 'true');
  page.setAttribute('aria-label', t('states.loading'));
  page.style.cssText = 'min-height:100vh;display:flex;background:#fff';
  const side = document.createElement('div');
  side.className = 'animate-pulse';
  side.style.cssText = 'width:256px;background:#f5f5f4;border-right:1px solid #e7e5e4';
  const main = document.createElement('div');
  main.style.cssText = 'flex:1;display:flex;align-items:center;justify-content:center';
  const bar = document.createElement('div');
  bar.className = 'animate-pulse';
  bar.style.cssText = 'height:40px;width:60%;max-width:36rem;border-radius:12px;background:#f5f5f4';
  main.append(bar);
  page.append(side, main);
  element.replaceChildren(page);
}

export async function startMainPage(): Promise<AppController | null> {
  const element = document.getElementById('app');
  if (!element) {
    logger.error('[MAIN] App container not found');
    return null;
  }
  try {
    const controller = new AppController(element);
    showStarting(element);
    await controller.loadInitialData();
    // The first screen's code (the welcome page or the signed-in app) comes before it is drawn; the
    // outline stays meanwhile.
    await loadScreen(Boolean(getAuthState().user));
    window.app = controller;
    element.replaceChildren();
    createRoot(element).render(
      <StrictMode>
        <LocaleScope>
          <AppRoot controller={controller} />
        </LocaleScope>
      </StrictMode>,
    );
    return controller;
  } catch (reason) {
    logger.error('[MAIN] Failed to start application', { error: errorText(reason) });
    showFailure(element, errorText(reason));
    return null;
  }
}
