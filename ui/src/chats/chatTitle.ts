import { shownName } from '../core';
import { t } from '../i18n';

// The title a person reads for a chat: the native side names a chat it has not titled yet "New Chat"
// (in English, whatever the interface language); that and a blank title read as the untitled label.
const UNTITLED_FROM_NATIVE = 'New Chat';

export function chatTitle(title: string | null | undefined): string {
  const trimmed = shownName(title ?? '').trim();
  if (trimmed === '' || trimmed === UNTITLED_FROM_NATIVE) return t('navigation.chats.untitledChat');
  return trimmed;
}
