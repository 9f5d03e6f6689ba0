// How one "knowledge-document-changed" event changes the two lists. Pure, so the table of cases in the
// tests is the rule book.
import { normalizeDocument, type KnowledgeDoc } from './documents';

export interface Lists {
  myDocuments: KnowledgeDoc[];
  sharedDocuments: KnowledgeDoc[];
}

export interface DocumentChange {
  eventType?: string;
  document?: unknown;
  documentId?: string;
}

// The fields an UPDATE carries over into an entry already listed.
const TAKEN = [
  'id',
  'title',
  'content',
  'content_format',
  'tags',
  'organizationId',
  'isShared',
  'sharedWithRoles',
  'sharedWithUsers',
  'originalFileUrl',
  'fileType',
  'fileSizeBytes',
  'isStale',
] as const;

function taken(doc: KnowledgeDoc): Partial<KnowledgeDoc> {
  const out: Record<string, unknown> = {};
  for (const key of TAKEN) out[key] = doc[key];
  return out as Partial<KnowledgeDoc>;
}

const merge = (list: KnowledgeDoc[], id: string, fields: Partial<KnowledgeDoc>): KnowledgeDoc[] =>
  list.some((d) => d.id === id) ? list.map((d) => (d.id === id ? { ...d, ...fields } : d)) : list;

const has = (list: KnowledgeDoc[], id: string) => list.some((d) => d.id === id);
const without = (list: KnowledgeDoc[], id: string) => list.filter((d) => d.id !== id);

// `null` means the event is unknown or incomplete (the caller warns); otherwise the new lists (the
// same object when nothing changed).
export function applyDocumentChange(lists: Lists, change: DocumentChange, meId: string | null): Lists | null {
  const { eventType } = change;
  if ((eventType === 'INSERT' || eventType === 'UPDATE') && change.document) {
    const doc = normalizeDocument(change.document);
    const own = meId !== null && doc.createdBy === meId;
    if (eventType === 'INSERT') {
      if (own) {
        return has(lists.myDocuments, doc.id) ? lists : { ...lists, myDocuments: [doc, ...lists.myDocuments] };
      }
      if (doc.isShared && !has(lists.sharedDocuments, doc.id)) {
        return { ...lists, sharedDocuments: [doc, ...lists.sharedDocuments] };
      }
      return lists;
    }
    const fields = taken(doc);
    let shared = lists.sharedDocuments;
    const listed = has(shared, doc.id);
    // Another person's document leaves "shared" once the person can no longer see it: private, or
    // shared with named people only and this person not among them.
    const named = meId !== null && doc.sharedWithUsers.includes(meId);
    const visible = doc.isShared && (doc.sharedWithRoles.length > 0 || named);
    if (listed && !own && !visible) shared = without(shared, doc.id);
    else if (!listed && !own && doc.isShared) shared = [doc, ...shared];
    else if (listed) shared = merge(shared, doc.id, fields);
    const myDocuments = merge(lists.myDocuments, doc.id, fields);
    shared = merge(shared, doc.id, fields);
    return { myDocuments, sharedDocuments: shared };
  }
  if (eventType === 'DELETE' && change.documentId) {
    const id = change.documentId;
    return { myDocuments: without(lists.myDocuments, id), sharedDocuments: without(lists.sharedDocuments, id) };
  }
  if (eventType === 'UNSHARE' && change.documentId) {
    return { ...lists, sharedDocuments: without(lists.sharedDocuments, change.documentId) };
  }
  return null;
}
