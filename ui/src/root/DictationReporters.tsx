// Tells dictation the active organisation and the interface language; no output. Dictation may not
// be available yet: a refusal is logged and changes nothing else.
import { useEffect } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { getLocale, onLocaleChange } from '../i18n';
import { subscribeOrg } from '../state';

export function reportOrganization(organizationId: string | null): void {
  invoke('dictation_set_organization', { organizationId }).catch((reason) =>
    logger.warn('[DICTATION] active organization not reported', { error: errorText(reason) }),
  );
}

export function reportLanguage(language: string): void {
  invoke('dictation_set_interface_language', { language }).catch((reason) =>
    logger.warn('[DICTATION] interface language not reported', { error: errorText(reason) }),
  );
}

// Subscribes the reports; the returned function ends them.
export function startDictationReports(): () => void {
  let last: string | null | undefined = undefined;
  const stopOrg = subscribeOrg((state) => {
    const id = state.activeOrg?.id ?? null;
    if (id === last) return;
    last = id;
    reportOrganization(id);
  });
  reportLanguage(getLocale());
  const stopLocale = onLocaleChange(reportLanguage);
  return () => {
    stopOrg();
    stopLocale();
  };
}

export function DictationReporters() {
  useEffect(() => startDictationReports(), []);
  return null;
}
