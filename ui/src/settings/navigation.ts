// The settings window's sections in navigation order, in their two groups, and the navigation search.

export type SectionId = 'general' | 'account' | 'usage' | 'skills' | 'dictation' | 'connectors';

export interface NavEntry {
  id: SectionId;
  labelKey: string;
}

export interface NavGroup {
  labelKey: string;
  entries: NavEntry[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    labelKey: 'settings.groupSettings',
    entries: [
      { id: 'general', labelKey: 'settings.general' },
      { id: 'account', labelKey: 'settings.account' },
      { id: 'usage', labelKey: 'settings.usage' },
    ],
  },
  {
    labelKey: 'settings.groupCustomize',
    entries: [
      { id: 'skills', labelKey: 'settings.skills' },
      { id: 'dictation', labelKey: 'dictation.title' },
      { id: 'connectors', labelKey: 'connectors.title' },
    ],
  },
];

export const FIRST_SECTION: SectionId = 'connectors';

const SECTION_IDS = new Set<string>(NAV_GROUPS.flatMap((g) => g.entries.map((e) => e.id)));

export function isSectionId(value: unknown): value is SectionId {
  return typeof value === 'string' && SECTION_IDS.has(value);
}

// The groups as the navigation shows them: the Dictation entry only when dictation is available; the
// entries whose label (in the current language) contains the trimmed, lower-cased search; groups left
// empty are dropped.
export function visibleNavigation(search: string, dictationAvailable: boolean, label: (key: string) => string): NavGroup[] {
  const needle = search.trim().toLowerCase();
  return NAV_GROUPS.map((group) => ({
    ...group,
    entries: group.entries.filter((e) => (e.id !== 'dictation' || dictationAvailable) && (needle === '' || label(e.labelKey).toLowerCase().includes(needle))),
  })).filter((group) => group.entries.length > 0);
}

export function sectionLabelKey(id: SectionId): string {
  for (const group of NAV_GROUPS) for (const e of group.entries) if (e.id === id) return e.labelKey;
  return id;
}
