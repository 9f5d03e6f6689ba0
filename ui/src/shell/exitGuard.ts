// The exit guard: the native core holds every quit back and asks the page to save; the guard runs
// every registered flush (open notes and documents) and then confirms, once per page.
import { errorText, invoke, listen } from '../core/bridge';
import { logger } from '../core/logger';

export type Flush = () => Promise<unknown>;

export interface ExitGuard {
  register(flush: Flush): () => void;
  flushAll(): Promise<void>;
  start(): void;
}

export function createExitGuard(): ExitGuard {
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
