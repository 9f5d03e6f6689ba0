// The knowledge base as the shell and the search window use it: the store and its live rules, the feed
// switch, the card, the document menu and the dialogs; the hub's sidebar lanes, stored choices and
// merged lists; the notes' provider, commands, drafts and sidebar list. Its pages load on their first
// showing: the knowledge page and the hub, the notes list and a note, a document.
import { lazyView } from '../widgets';

export * from './documents';
export * from './liveRules';
export * from './store';
export * from './feed';
export * from './DesktopKnowledgeProvider';
export * from './actions';
export * from './sharing';
export * from './upload';
export * from './DocumentCard';
export * from './DocumentMenu';
export * from './CreateDialogs';
export * from './DocumentDialogs';
export * from './orgSync';
export { PlaceholderRows } from './hub/HubRows';
export { FOCUS_TEXT, KnowledgeLanes } from './hub/SidebarFeed';
export { releaseDockedNote } from './hub/leave';
export { chooseFocus, sidebarFocus, useChoice } from './hub/prefs';
export { canObserve, useMerged, useNearEnd, useReveal, type LoadingLane } from './hub/useMerged';
export { NotesProvider, useNotes } from './notes/NotesProvider';
export { nativeNotes } from './notes/commands';
export { newNotes } from './notes/newNote';
export { countUnsentDrafts, sendUnsentDrafts } from './notes/runtime';
export { NotesSidebarList } from './notes/NotesLists';
export { WithNoteDock } from './notes/NoteViews';

export const KnowledgePage = lazyView(() => import('./KnowledgePage').then((m) => m.KnowledgePage));
export const KnowledgeHubView = lazyView(() => import('./hub/KnowledgeHub').then((m) => m.KnowledgeHubView));
export const NotesListView = lazyView(() => import('./notes/NotesLists').then((m) => m.NotesListView));
export const NotePageView = lazyView(() => import('./notes/NoteViews').then((m) => m.NotePageRoute));
export const DocumentPageView = lazyView(() => import('./documentViews/DocumentViews').then((m) => m.DocumentPageRoute));
