// The invitations addressed to the signed-in person, for the whole signed-in layout: the switcher's
// dot and the cards of the organisations page. Read at start and whenever the window may have missed
// one (focus, back online, visible again); answered one at a time.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useApp } from '../state';
import { refreshOrganizations } from '../state';
import { errorText } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { acceptInvite, declineInvite, pendingInvites, type PendingInvite } from './commands';

export type { PendingInvite };

export interface PendingInvitesValue {
  invites: PendingInvite[];
  // The invitation being answered; every answer button waits while one is.
  answering: string | null;
  accept: (invite: PendingInvite) => Promise<void>;
  decline: (invite: PendingInvite) => Promise<void>;
}

const NONE: PendingInvitesValue = {
  invites: [],
  answering: null,
  accept: async () => {},
  decline: async () => {},
};

const PendingInvitesContext = createContext<PendingInvitesValue>(NONE);

export function PendingInvitesProvider({ children }: { children: ReactNode }) {
  const controller = useApp();
  const [invites, setInvites] = useState<PendingInvite[]>([]);
  const [answering, setAnswering] = useState<string | null>(null);
  // One counter orders reads and answers: a read's list is kept only when no read and no answer
  // began after it, so neither an older list nor one from before an accept brings a card back.
  const stamp = useRef(0);
  const lastRead = useRef(0);
  const lastAnswer = useRef(0);
  const busy = useRef(false);

  const read = useCallback(async () => {
    const mine = ++stamp.current;
    lastRead.current = mine;
    try {
      const list = await pendingInvites();
      if (mine !== lastRead.current || mine < lastAnswer.current) return;
      setInvites(Array.isArray(list) ? list : []);
    } catch (reason) {
      // The list shown stays; the next focus or visibility change reads again.
      logger.warn('[ORGS:INVITES] Pending invitations not read', { error: errorText(reason) });
    }
  }, []);

  useEffect(() => {
    void read();
    const onVisible = () => document.visibilityState === 'visible' && void read();
    const onEvent = () => void read();
    window.addEventListener('focus', onEvent);
    window.addEventListener('online', onEvent);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', onEvent);
      window.removeEventListener('online', onEvent);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [read]);

  const answer = useCallback(
    async (invite: PendingInvite, kind: 'accept' | 'decline') => {
      if (busy.current) return;
      busy.current = true;
      lastAnswer.current = ++stamp.current;
      setAnswering(invite.id);
      try {
        if (kind === 'accept') await acceptInvite(invite.token);
        else await declineInvite(invite.id);
        setInvites((list) => list.filter((i) => i.id !== invite.id));
        logger.info(`[ORGS:INVITES] Invitation ${kind === 'accept' ? 'accepted' : 'declined'}`, { id: shortId(invite.id) });
        if (kind === 'accept') {
          controller.showToast(t('organizations.pendingInviteAccepted', { name: invite.organization_name }));
          await refreshOrganizations().catch(() => {});
        }
      } catch {
        controller.showErrorToast(t(kind === 'accept' ? 'organizations.pendingInviteFailed' : 'organizations.pendingInviteDeclineFailed'));
      } finally {
        busy.current = false;
        setAnswering(null);
      }
    },
    [controller],
  );

  const value = useMemo<PendingInvitesValue>(
    () => ({
      invites,
      answering,
      accept: (invite) => answer(invite, 'accept'),
      decline: (invite) => answer(invite, 'decline'),
    }),
    [invites, answering, answer],
  );
  return <PendingInvitesContext.Provider value={value}>{children}</PendingInvitesContext.Provider>;
}

// The invitations shown everywhere (none outside the provider).
export function usePendingInvites(): PendingInvite[] {
  return useContext(PendingInvitesContext).invites;
}

export function usePendingInviteAnswers(): PendingInvitesValue {
  return useContext(PendingInvitesContext);
}
