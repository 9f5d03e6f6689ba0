// The views the route table shows, under the names the routes use.
export { KnowledgeHubView } from '../knowledge/hub/KnowledgeHub';
export { DictationHistoryRoute as DictationHistoryView, DictationDictionaryRoute as DictationDictionaryView } from '../dictation/DictationPages';
export { NotesListView } from '../notes/NotesLists';
export { NotePageRoute as NotePageView } from '../notes/NoteViews';
export { DocumentPageRoute as DocumentPageView } from '../documents/DocumentViews';
