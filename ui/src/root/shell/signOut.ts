// The sign-out check: open notes are saved, unsent drafts sent, and the person is signed out at once
// only when nothing is left; otherwise the dialog says what would stay behind. A generation number
// drops a result that arrives after the person chose to stay.
import { errorText } from '../../core';
import { logger } from '../../core';

export type SignOutState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'unsent'; what: 'notes' | 'images'; count: number | null };

export interface SignOutWork {
  flushAll(): Promise<void>;
  sendDrafts(): Promise<void>;
  countDrafts(): Promise<number>;
  countImages(): Promise<number>;
  logout(): Promise<void>;
}

export interface SignOutFlow {
  start(): void;
  stay(): void;
  signOutAnyway(): Promise<void>;
}

export function createSignOutFlow(work: SignOutWork, onState: (state: SignOutState) => void): SignOutFlow {
  let generation = 0;
  let running = false;

  const signOut = async () => {
    try {
      await work.logout();
    } catch (reason) {
      logger.error('[DRAFT] sign-out: signing out failed', { error: errorText(reason) });
    }
    running = false;
    onState({ kind: 'idle' });
  };

  const check = async (): Promise<SignOutState | 'clear'> => {
    try {
      await work.flushAll();
    } catch (reason) {
      logger.warn('[DRAFT] sign-out: an open note could not save', { error: errorText(reason) });
    }
    await work.sendDrafts();
    let drafts: number | null;
    try {
      drafts = await work.countDrafts();
    } catch (reason) {
      logger.warn('[DRAFT] sign-out: could not count the unsent drafts', { error: errorText(reason) });
      drafts = null;
    }
    let images: number | null;
    try {
      images = await work.countImages();
    } catch (reason) {
      logger.warn('[IMAGES] sign-out: could not count the images still being added', { error: errorText(reason) });
      images = null;
    }
    if (images !== 0) return { kind: 'unsent', what: 'images', count: images };
    if (drafts === 0) return 'clear';
    return { kind: 'unsent', what: 'notes', count: drafts };
  };

  return {
    start() {
      if (running) return;
      running = true;
      const mine = ++generation;
      onState({ kind: 'saving' });
      void check()
        .catch((reason): SignOutState => {
          logger.warn('[DRAFT] sign-out: the check failed', { error: errorText(reason) });
          return { kind: 'unsent', what: 'notes', count: null };
        })
        .then((result) => {
          if (mine !== generation) return;
          if (result === 'clear') return signOut();
          onState(result);
        });
    },
    stay() {
      generation++;
      running = false;
      onState({ kind: 'idle' });
    },
    signOutAnyway: signOut,
  };
}
