// The navigation's icons, one per item id, all from one tree-shaken icon set.
import { Bot, BookOpen, Building2, FilePlus2, FolderKanban, MessagesSquare, Mic, NotebookText, Plus, Search, SquarePen, type LucideIcon } from 'lucide-react';

const NAV_ICONS: Readonly<Record<string, LucideIcon>> = {
  new: Plus,
  'new-chat': SquarePen,
  'new-note': FilePlus2,
  search: Search,
  'search-notes': Search,
  chats: MessagesSquare,
  'all-notes': NotebookText,
  knowledge: BookOpen,
  dictation: Mic,
  projects: FolderKanban,
  organizations: Building2,
  agents: Bot,
};

export function navIcon(id: string): LucideIcon {
  return NAV_ICONS[id] ?? Plus;
}
