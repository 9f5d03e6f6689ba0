// The views of the route table and the shell's slots, gathered in one place (they began as stand-ins
// while their own work came later; every one is the real view now).
export { KnowledgeHubView } from '../../knowledge/hub/KnowledgeHub';
export { DictationHistoryRoute as DictationHistoryView, DictationDictionaryRoute as DictationDictionaryView } from '../../dictation/DictationPages';
export { NotesListView } from '../../notes/NotesLists';
export { NotePageRoute as NotePageView } from '../../notes/NoteViews';
export { DocumentPageRoute as DocumentPageView } from '../../documents/DocumentViews';
// The Dictation section of the settings window.
export { DictationSettingsSection as DictationSettings } from '../../dictation/DictationSettingsSection';

// The overlay of the signed-in shell: the search window.
export { SearchWindow } from '../../search/SearchWindow';

// The sidebar's list areas of the knowledge hub and of notes mode.
export { KnowledgeLanes } from '../../knowledge/hub/SidebarFeed';
export { NotesSidebarList } from '../../notes/NotesLists';
