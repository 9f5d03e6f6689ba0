// Feature switches: a built-in default that a local-storage value under "flag:" + name ("true" or
// "false") overrides.
export const FEATURE_DEFAULTS = {
  KNOWLEDGE_HUB: true,
  USE_SHARED_CHAT_COMPONENTS: false,
  DOCUMENT_PAGE: true,
  SAVE_TO_KNOWLEDGE_EDITOR: true,
} as const;

export type FeatureName = keyof typeof FEATURE_DEFAULTS;

export function isFeatureOn(name: FeatureName): boolean {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(`flag:${name}`);
  } catch {
    stored = null;
  }
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return FEATURE_DEFAULTS[name];
}
