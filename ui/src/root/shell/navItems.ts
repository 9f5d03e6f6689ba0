// The sidebar's navigation items by working mode and knowledge-hub switch.
import type { Section } from '../../state';
import { primaryKeyCap } from '../../core';

export type Mode = 'chat' | 'notes';

export interface NavPage {
  section: Section;
  label: string;
  path: string;
}

export interface NavItemSpec {
  id: string;
  labelKey: string;
  section: Section;
  // Where a click goes; absent for items whose click is an action of the shell (search, menus).
  path?: string;
  action?: 'search' | 'new-menu' | 'new-note' | 'knowledge';
  shortcut?: string[];
  pages?: NavPage[];
  opensMenu?: boolean;
}

const SEARCH = (id: string): NavItemSpec => ({ id, labelKey: 'search.label', section: null, action: 'search', shortcut: [primaryKeyCap(), 'K'] });

function shared(dictation: boolean): NavItemSpec[] {
  const items: NavItemSpec[] = [{ id: 'knowledge', labelKey: 'nav.knowledge', section: 'knowledge', action: 'knowledge', path: '/knowledge' }];
  if (dictation) {
    items.push({
      id: 'dictation',
      labelKey: 'nav.dictation',
      section: 'dictation',
      path: '/dictation',
      pages: [
        { section: 'dictation', label: 'nav.dictationHistory', path: '/dictation' },
        { section: 'dictionary', label: 'nav.dictionary', path: '/dictation/dictionary' },
      ],
    });
  }
  items.push(
    { id: 'projects', labelKey: 'nav.projects', section: 'projects', path: '/projects' },
    { id: 'organizations', labelKey: 'nav.organizations', section: 'organizations', path: '/organizations' },
    { id: 'agents', labelKey: 'nav.agents', section: 'agents', path: '/agents' },
  );
  return items;
}

const HIDDEN_WITH_HUB = new Set(['chats', 'all-notes', 'new-chat', 'new-note', 'newchat']);

export function navItems(mode: Mode, opts: { dictation: boolean; knowledgeHub: boolean }): NavItemSpec[] {
  const head: NavItemSpec[] =
    mode === 'chat'
      ? [
          { id: 'new-chat', labelKey: 'nav.newChat', section: null, path: '/' },
          SEARCH('search'),
          { id: 'chats', labelKey: 'nav.chats', section: 'chats', path: '/chats' },
        ]
      : [
          { id: 'new-note', labelKey: 'navigation.newNote', section: 'new-note', action: 'new-note' },
          SEARCH('search-notes'),
          { id: 'all-notes', labelKey: 'navigation.allNotes', section: 'notes', path: '/notes' },
        ];
  const items = [...head, ...shared(opts.dictation)];
  if (!opts.knowledgeHub) return items;
  return [{ id: 'new', labelKey: 'nav.new', section: 'new', action: 'new-menu', opensMenu: true }, ...items.filter((i) => !HIDDEN_WITH_HUB.has(i.id))];
}

// The working mode a path belongs to; other paths keep the mode in force.
export function modeOfPath(path: string, current: Mode): Mode {
  if (path === '/notes' || path.startsWith('/notes/')) return 'notes';
  if (path === '/' || path === '/chats' || path.startsWith('/chat/')) return 'chat';
  return current;
}

// The avatar's letters: the first two characters of the e-mail in capitals, "U" without one.
export function initialsOf(email: string | null | undefined): string {
  return email ? email.slice(0, 2).toUpperCase() : 'U';
}

export function nameOf(email: string | null | undefined): string | null {
  if (!email) return null;
  return email.split('@')[0] || null;
}
