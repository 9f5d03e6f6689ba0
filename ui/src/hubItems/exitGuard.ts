// The exit guard: the native core holds every quit back and asks the page to save; the guard runs
// every registered flush (open notes and documents) and then confirms, once per page. When some text
// is still unsaved after the flushes (too long to save, a copy that could not be written), the person
// is told and the quit is not confirmed: the native deadline ends it, leaving time to copy the text.
import { showErrorToast } from '../state';
import { errorText, invoke, listen } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { editorRegistry } from './editors';

export type Flush = () => Promise<unknown>;

export interface ExitGuard {
  register(flush: Flush): () => void;
  flushAll(): Promise<void>;
  start(): void;
}

export interface ExitGuardHost {
  // How many open items still hold unsaved text once flushed.
  unsaved(): number;
  tellUnsaved(count: number): void;
}

const pageHost: ExitGuardHost = {
  unsaved: () => editorRegistry.unsaved().length,
  tellUnsaved: () => showErrorToast(t('notes.unsavedAtQuit')),
};

export function createExitGuard(host: ExitGuardHost = pageHost): ExitGuard {
  const flushes = new Set<Flush>();
  let handled = false;

  const flushAll = async () => {
    await Promise.all(
      [...flushes].map((flush) =>
        Promise.resolve()
          .then(flush)
          .catch((reason) => logger.warn('[APP-EXIT] a flush failed', { reason: errorText(reason) })),
      ),
    );
  };

  const onExitRequested = async () => {
    if (handled) return;
    handled = true;
    logger.info('[APP-EXIT] exit requested — flushing unsaved work', { flushes: flushes.size });
    await flushAll();
    const unsaved = host.unsaved();
    if (unsaved > 0) {
      logger.warn('[APP-EXIT] unsaved work could not be saved — the quit waits for its deadline', { unsaved });
      host.tellUnsaved(unsaved);
      return;
    }
    try {
      await invoke('confirm_app_exit');
    } catch (reason) {
      logger.error('[APP-EXIT] could not confirm the exit — the app quits at its deadline', {
        error: errorText(reason),
      });
    }
  };

  return {
    register(flush) {
      const own: Flush = () => flush();
      flushes.add(own);
      return () => {
        flushes.delete(own);
      };
    },
    flushAll,
    start() {
      try {
        listen('app-exit-requested', () => void onExitRequested());
      } catch (reason) {
        logger.error('[APP-EXIT] exit guard could not start — quitting will not wait for unsaved notes', {
          error: errorText(reason),
        });
      }
    },
  };
}

// The page's one guard.
export const exitGuard = createExitGuard();
