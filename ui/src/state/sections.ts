// What the sidebar highlights and the loading skeleton draws for a path.
export type Section =
  'chats' | 'current-chat' | 'notes' | 'knowledge' | 'organizations' | 'projects' | 'agents' | 'dictation' | 'dictionary' | 'new' | 'new-note' | null;

// `previous` stays in place for paths that name no section of their own.
export function sectionOfPath(path: string, previous: Section): Section {
  if (path === '/') return null;
  if (path === '/chats') return 'chats';
  if (path.startsWith('/chat/')) return 'current-chat';
  if (path === '/notes') return 'notes';
  if (path.startsWith('/notes/')) return null;
  if (path === '/knowledge') return 'knowledge';
  if (path === '/organizations') return 'organizations';
  if (path.startsWith('/projects')) return 'projects';
  if (path.startsWith('/agents')) return 'agents';
  if (path === '/dictation') return 'dictation';
  if (path === '/dictation/dictionary') return 'dictionary';
  return previous;
}

export function openChatId(path: string): string | null {
  if (!path.startsWith('/chat/')) return null;
  const id = path.slice('/chat/'.length).split('/')[0];
  return id ? decodeURIComponent(id) : null;
}

export function knowledgeHubAddress(type: string | null): string {
  return type ? `/knowledge?type=${type}` : '/knowledge';
}
