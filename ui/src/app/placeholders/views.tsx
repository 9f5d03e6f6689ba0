// Stand-ins for views whose own work comes later, so the route table is complete now. Each marks
// itself with data-placeholder and is replaced by the real view.
function Placeholder({ view }: { view: string }) {
  return <section data-view={view} data-placeholder="" className="p-8" />;
}

export const KnowledgeHubView = () => <Placeholder view="knowledge" />;
export { DictationHistoryRoute as DictationHistoryView, DictationDictionaryRoute as DictationDictionaryView } from '../../dictation/DictationPages';
export { NotesListView } from '../../notes/NotesLists';
export { NotePageRoute as NotePageView } from '../../notes/NoteViews';
export { DocumentPageRoute as DocumentPageView } from '../../documents/DocumentViews';
// The Dictation section of the settings window.
export { DictationSettingsSection as DictationSettings } from '../../dictation/DictationSettingsSection';

// The overlay of the signed-in shell that other work fills in: the search window.
export const SearchWindow = (_: { open: boolean; onClose: () => void }) => null;

// The sidebar's list areas of the knowledge hub and of notes mode.
export const KnowledgeLanes = () => <div data-placeholder="knowledge-lanes" />;
export { NotesSidebarList } from '../../notes/NotesLists';
