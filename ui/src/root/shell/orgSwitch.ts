// Switching the active organisation from the switcher. The store's publication does the rest: the
// controller re-reads the sessions, dictation is told, the scoped providers are rebuilt.
import { selectKnowledgeOrganization } from '../../core';
import { errorText } from '../../core';
import { logger, shortId } from '../../core';
import { getOrgState, setActiveOrg } from '../../state';

let switching = false;

export async function switchOrganization(id: string): Promise<void> {
  const org = getOrgState().organizations.find((o) => o.id === id);
  if (!org) {
    logger.warn('[ORG-SWITCHER:NOT-FOUND] Org not found in list', { id: shortId(id) });
    return;
  }
  if (switching || getOrgState().activeOrg?.id === id) return;
  switching = true;
  try {
    setActiveOrg(org);
    try {
      await selectKnowledgeOrganization(id);
    } catch (reason) {
      logger.warn('[ORG-SWITCHER] Knowledge organisation not selected', { error: errorText(reason) });
    }
  } catch (reason) {
    logger.error('[ORG-SWITCHER:ERROR] Failed to set active org', { error: errorText(reason) });
  } finally {
    switching = false;
  }
}
