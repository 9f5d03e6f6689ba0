// Stand-ins for views whose own work comes later, so the route table is complete now. Each marks
// itself with data-placeholder and is replaced by the real view.
function Placeholder({ view }: { view: string }) {
  return <section data-view={view} data-placeholder="" className="p-8" />;
}

export { KnowledgeHubView } from '../../knowledge/hub/KnowledgeHub';
export const DictationHistoryView = () => <Placeholder view="dictation" />;
export const DictationDictionaryView = () => <Placeholder view="dictation-dictionary" />;
export { NotesListView } from '../../notes/NotesLists';
export { NotePageRoute as NotePageView } from '../../notes/NoteViews';
export { DocumentPageRoute as DocumentPageView } from '../../documents/DocumentViews';
// The Dictation section of the settings window.
export const DictationSettings = () => <Placeholder view="dictation-settings" />;

// The overlay of the signed-in shell: the search window.
export { SearchWindow } from '../../search/SearchWindow';

// The sidebar's list areas of the knowledge hub and of notes mode.
export { KnowledgeLanes } from '../../knowledge/hub/SidebarFeed';
export { NotesSidebarList } from '../../notes/NotesLists';
