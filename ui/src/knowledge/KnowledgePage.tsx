// The older single-list knowledge page (shown while the knowledge hub is switched off): tabs, server
// search, the create menu, cards, the document dialog and the `edit` deep link.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { showErrorToast } from '../state';
import { useAuth, useOrg } from '../state';
import { t } from '../i18n';
import { NewDocumentDialog, UploadDialog } from './CreateDialogs';
import { DocumentCard } from './DocumentCard';
import { DocumentDialog, EditDialog } from './DocumentDialogs';
import { useKnowledgePage } from './DesktopKnowledgeProvider';
import { normalizeDocument, type KnowledgeDoc } from './documents';
import { useKnowledgeOrganization } from './orgSync';
import { ReadFailure, useMenuButton } from '../widgets';

export type Tab = 'all' | 'mine' | 'shared';
export type Layout = 'grid' | 'list';
export const SEARCH_DELAY_MS = 300;

// "All" is mine followed by shared, each id once.
export function allDocuments(mine: readonly KnowledgeDoc[], shared: readonly KnowledgeDoc[]): KnowledgeDoc[] {
  const seen = new Set(mine.map((d) => d.id));
  return [...mine, ...shared.filter((d) => !seen.has(d.id))];
}

// The dialog's document follows the lists: a live change to the same id shows its new values.
function follow(doc: KnowledgeDoc | null, lists: readonly KnowledgeDoc[]): KnowledgeDoc | null {
  if (!doc) return null;
  const listed = lists.find((d) => d.id === doc.id);
  if (!listed) return doc;
  const same =
    listed.title === doc.title &&
    listed.content === doc.content &&
    listed.isShared === doc.isShared &&
    listed.sharedWithRoles.join() === doc.sharedWithRoles.join() &&
    listed.sharedWithUsers.join() === doc.sharedWithUsers.join();
  return same ? doc : { ...doc, ...listed };
}

export function KnowledgePage() {
  const knowledge = useKnowledgePage();
  const { state: auth } = useAuth();
  const { state: orgs } = useOrg();
  const navigate = useNavigate();
  const location = useLocation();
  const [tab, setTab] = useState<Tab>('all');
  const [layout, setLayout] = useState<Layout>('grid');
  const [query, setQuery] = useState('');
  const createMenu = useMenuButton();
  const [dialog, setDialog] = useState<'new' | 'upload' | null>(null);
  const [selected, setSelected] = useState<KnowledgeDoc | null>(null);
  const [editing, setEditing] = useState<KnowledgeDoc | null>(null);
  const firstQuery = useRef(true);
  const { myDocuments, sharedDocuments, search, error } = knowledge;

  const lists = useMemo(() => allDocuments(myDocuments, sharedDocuments), [myDocuments, sharedDocuments]);
  const shown = tab === 'mine' ? myDocuments : tab === 'shared' ? sharedDocuments : lists;
  const current = follow(selected, lists);
  const currentEdit = follow(editing, lists);

  // The server search runs once the text has rested; the first, empty value is not sent.
  useEffect(() => {
    if (firstQuery.current) {
      firstQuery.current = false;
      return;
    }
    const timer = setTimeout(() => void search(query), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, search]);

  // `edit` opens the edit dialog of a listed document once the lists are in.
  // Without an organisation the lists are not read yet, so an id cannot be found or missed.
  const editId = new URLSearchParams(location.search).get('edit');
  const orgId = orgs.activeOrg?.id ?? null;
  const organizationSelected = useKnowledgeOrganization(orgId);
  useEffect(() => {
    if (!editId || !orgId || knowledge.isLoading) return;
    const doc = lists.find((d) => d.id === editId);
    if (doc) setEditing(doc);
    else logger.error('[KB:ERROR] Document not found for edit deep link', { documentId: editId });
    navigate('/knowledge', { replace: true });
  }, [editId, orgId, knowledge.isLoading, lists, navigate]);

  const open = useCallback(async (doc: KnowledgeDoc) => {
    try {
      setSelected(normalizeDocument(await invoke('knowledge_get_document', { documentId: doc.id })));
    } catch (reason) {
      logger.warn('[KB:ERROR] Loading the document failed', { error: errorText(reason) });
      showErrorToast('Failed to load document');
    }
  }, []);

  // A lane whose read failed before anything came counts as unknown, never 0.
  const count = (lane: 'mine' | 'shared') => {
    const loaded = (lane === 'mine' ? myDocuments : sharedDocuments).length;
    return knowledge.totals[lane] ?? (error && loaded === 0 ? t('errors.countUnknown') : loaded);
  };
  const laneHasMore = tab === 'all' ? knowledge.hasMore : knowledge.documentHasMore[tab];

  let empty = null;
  if (!knowledge.isLoading && !error && shown.length === 0) {
    if (knowledge.searchText) empty = ['knowledge.noResultsFound', 'knowledge.tryDifferentSearch'];
    else if (tab === 'shared') empty = ['knowledge.nothingShared', 'knowledge.nothingSharedDescription'];
    else empty = ['knowledge.noDocumentsYet', 'knowledge.noDocumentsYetDescription'];
  }

  return (
    <section data-view="knowledge-page" className="flex h-full flex-col gap-3 overflow-auto p-6">
      <header className="flex items-center gap-3">
        <h1 className="mr-auto text-xl font-semibold">{t('knowledge.title')}</h1>
        <div className="relative">
          <button type="button" data-create-menu {...createMenu.openerProps} className="rounded-md bg-gray-900 px-3 py-1.5 text-white">
            {t('knowledge.createDocument')}
          </button>
          {createMenu.open && (
            <div {...createMenu.menuProps} className="absolute right-0 top-full z-40 mt-2 min-w-48 rounded-md border bg-white py-1 shadow-lg">
              <button
                type="button"
                role="menuitem"
                className="block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-100"
                onClick={() => (createMenu.close(true), setDialog('new'))}
              >
                {t('knowledge.createDocument')}
              </button>
              <button
                type="button"
                role="menuitem"
                className="block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-100"
                onClick={() => (createMenu.close(true), setDialog('upload'))}
              >
                {t('knowledge.uploadDocuments')}
              </button>
            </div>
          )}
        </div>
      </header>
      {error && <ReadFailure area="knowledge-documents" what={t('knowledge.documentsNotLoaded')} reason={error} onRetry={() => void knowledge.refresh()} />}
      <div className="flex items-center gap-2">
        <input
          type="search"
          className="flex-1 rounded border px-2 py-1"
          placeholder={t('knowledge.searchPlaceholder')}
          aria-label={t('knowledge.searchPlaceholder')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div role="group" className="flex gap-1">
          <button
            type="button"
            aria-pressed={layout === 'grid'}
            aria-label={t('knowledge.viewAsGrid')}
            className="rounded border px-2 py-1"
            onClick={() => setLayout('grid')}
          >
            ▦
          </button>
          <button
            type="button"
            aria-pressed={layout === 'list'}
            aria-label={t('knowledge.viewAsList')}
            className="rounded border px-2 py-1"
            onClick={() => setLayout('list')}
          >
            ☰
          </button>
        </div>
      </div>
      <div role="tablist" className="flex gap-2 border-b text-sm">
        {(
          [
            ['all', t('knowledge.allDocuments')],
            ['mine', `${t('knowledge.myDocuments')} (${count('mine')})`],
            ['shared', `${t('knowledge.sharedWithMe')} (${count('shared')})`],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            data-tab={id}
            aria-selected={tab === id}
            className={`px-2 py-1 ${tab === id ? 'border-b-2 border-gray-900 font-medium' : ''}`}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {empty ? (
        <div data-empty={tab} className="py-12 text-center">
          <p className="font-medium">{t(empty[0])}</p>
          <p className="text-sm text-gray-500">{t(empty[1])}</p>
          {tab === 'mine' && !knowledge.searchText && (
            <button type="button" className="mt-3 rounded-md border px-3 py-1.5" onClick={() => setDialog('new')}>
              {t('knowledge.createDocument')}
            </button>
          )}
        </div>
      ) : (
        <div className={layout === 'grid' ? 'grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-3' : 'flex flex-col gap-2'}>
          {shown.map((doc) => (
            <DocumentCard
              key={doc.id}
              doc={doc}
              preview={layout === 'grid' ? 'auto' : 'icon'}
              onOpen={(d) => void open(d)}
              menu={{ placement: layout === 'grid' ? 'card' : 'row' }}
            />
          ))}
          {knowledge.isLoading && shown.length === 0 && !error && (
            <div data-knowledge-loading="" role="status" aria-busy="true" aria-label={t('states.loading')} className="contents">
              {[0, 1, 2].map((i) => (
                <div key={`l${i}`} data-placeholder-card className="aspect-square animate-pulse rounded-lg bg-gray-100" />
              ))}
            </div>
          )}
          {knowledge.isLoadingMore &&
            [0, 1, 2].map((i) => <div key={`p${i}`} data-placeholder-card className="aspect-square animate-pulse rounded-lg bg-gray-100" />)}
        </div>
      )}
      {laneHasMore && !knowledge.isLoadingMore && (
        <button type="button" className="self-center rounded-md border px-3 py-1.5" onClick={() => void knowledge.loadMore()}>
          {t('knowledge.loadMore')}
        </button>
      )}
      {dialog === 'new' && <NewDocumentDialog organizationSelected={organizationSelected} onClose={() => setDialog(null)} onCreated={knowledge.refresh} />}
      {dialog === 'upload' && (
        <UploadDialog
          organizationId={orgs.activeOrg?.id ?? null}
          onClose={() => setDialog(null)}
          onUploaded={(id) => {
            const doc = id ? lists.find((d) => d.id === id) : undefined;
            if (doc) setSelected(doc);
          }}
        />
      )}
      {current && (
        <DocumentDialog
          doc={current}
          meId={auth.user?.id ?? null}
          list={shown}
          onSelect={setSelected}
          onClose={() => setSelected(null)}
          onEdit={(d) => setEditing(d)}
        />
      )}
      {currentEdit && (
        <EditDialog
          doc={currentEdit}
          onClose={() => {
            // Closing the edit dialog shows the document in the document dialog.
            setSelected(currentEdit);
            setEditing(null);
          }}
          onSaved={(saved) => {
            setEditing(null);
            setSelected(saved);
          }}
        />
      )}
    </section>
  );
}
