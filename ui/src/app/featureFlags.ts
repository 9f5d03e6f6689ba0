// Feature switches: a built-in default that a local-storage value under "flag:" + name ("true" or
// "false") overrides.
//
// The knowledge hub stays off until its view exists: switched on, it would replace the chats list
// with an empty page. The hub's own work turns the default on.
export const FEATURE_DEFAULTS = {
  KNOWLEDGE_HUB: false,
  USE_SHARED_CHAT_COMPONENTS: false,
  DOCUMENT_PAGE: true,
  SAVE_TO_KNOWLEDGE_EDITOR: true,
} as const;

export type FeatureName = keyof typeof FEATURE_DEFAULTS;

export function isFeatureOn(name: FeatureName): boolean {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(`flag:${name}`);
  } catch {
    stored = null;
  }
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return FEATURE_DEFAULTS[name];
}
