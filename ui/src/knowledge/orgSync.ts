// The knowledge state's selected organisation follows the one a knowledge page shows, so documents
// created from the page (`knowledge_upload` takes no organisation of its own) land in that organisation.
import { useCallback, useEffect, useRef } from 'react';
import { errorText, invoke } from '../core';
import { logger, shortId } from '../core';

// Selects the organisation whenever it changes; gives the wait for the latest selection, which a
// create runs first. The outcome is only logged: a failed selection does not hold a create up.
export function useKnowledgeOrganization(orgId: string | null): () => Promise<void> {
  const latest = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    if (!orgId) return;
    latest.current = invoke('knowledge_select_org', { orgId }).then(
      () => logger.info('[KB:SYNC] Knowledge organization selected', { orgId: shortId(orgId) }),
      (reason) => logger.warn('[KB:SYNC] Knowledge organization not selected', { orgId: shortId(orgId), error: errorText(reason) }),
    );
  }, [orgId]);
  return useCallback(() => latest.current, []);
}
