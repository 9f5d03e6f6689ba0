// The search window: a modal over the main window that finds chats, notes and documents of the
// active organisation, newest first in day groups, with a preview of the highlighted result.
import { FileText, MessageSquare, StickyNote } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { isFeatureOn } from '../../state';
import { useOrg } from '../../state';
import { markdownToHtml } from '../../widgets';
import { chatTitle } from '../../chats';
import { loadSession } from '../../core';
import { invoke } from '../../core';
import { logger, shownName } from '../../core';
import { cleanLongHtml } from '../../editor';
import { ShownBoundary } from '../../widgets';
import { Dialog } from '../../widgets';
import { getLocale, t } from '../../i18n';
import { openItemDestination, openModeFor, readStoredMode } from '../../hubItems';
import { editorRegistry } from '../../hubItems';
import { PlaceholderRows } from '../../knowledge';
import { releaseDockedNote } from '../../knowledge';
import { sidebarFocus } from '../../knowledge';
import { useMerged, useNearEnd, useReveal, canObserve } from '../../knowledge';
import { readPage } from '../../knowledge';
import { conversationTurns, ReadOnlyConversation } from '../../chat';
import type { StoredMessage } from '../../chat';
import { renderFirstPage } from '../../messages';
import { nativeNotes } from '../../knowledge';
import { useNotes } from '../../knowledge';
import {
  GROUP_KEYS,
  groupResults,
  initialScope,
  resultDate,
  resultKey,
  rowDate,
  SCOPES,
  sourcesOf,
  type DocumentData,
  type Result,
  type Scope,
} from './results';
import { useChatSource, usePagedSource, type Page } from './sources';

export const PDF_PREVIEW_PX = 640;
const SCOPE_TEXT: Record<Scope, string> = {
  all: 'search.scopeAll',
  chats: 'search.scopeChats',
  notes: 'search.scopeNotes',
  documents: 'search.scopeDocuments',
};
const BADGE: Record<Result['type'], string> = { chat: 'search.typeBadgeChat', note: 'search.typeBadgeNote', document: 'search.typeBadgeDocument' };
const ICON = { chat: MessageSquare, note: StickyNote, document: FileText } as const;

export function SearchWindow({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { state: orgs } = useOrg();
  // Each opening starts afresh; closing drops every pending answer with the readers.
  if (!open || !orgs.activeOrg) return null;
  return <SearchDialog organizationId={orgs.activeOrg.id} onClose={onClose} />;
}

// As names are shown (core's shownName; chatTitle applies it).
const titleOf = (r: Result) =>
  r.type === 'document' ? shownName(r.data.title) || t('knowledgeHub.untitledDocument') : r.type === 'chat' ? chatTitle(r.data.title) : shownName(r.data.title);

function SearchDialog({ organizationId, onClose }: { organizationId: string; onClose: () => void }) {
  const navigate = useNavigate();
  const location = useLocation();
  const notesViews = useNotes();
  const [scope, setScope] = useState<Scope>(() => initialScope(isFeatureOn('KNOWLEDGE_HUB'), sidebarFocus.get(), location.pathname));
  const [text, setText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const sources = sourcesOf(scope);
  const chats = useChatSource(organizationId, text, sources.includes('chats'));
  const readNotes = useCallback(
    async (query: string, cursor: string | null): Promise<Page<string>> => {
      const page = await nativeNotes.list(organizationId, query === '' ? null : query, cursor);
      return {
        cursor: page.nextCursor,
        results: page.notes.map((n) => ({
          type: 'note' as const,
          data: { id: n.id, title: n.title || t('knowledgeHub.untitledNote'), updatedAt: n.updatedAt, preview: n.preview },
        })),
      };
    },
    [organizationId],
  );
  const hideDeleted = useCallback((r: Result) => notesViews.deletedIds.has(r.data.id), [notesViews.deletedIds]);
  const notes = usePagedSource('notes', text, sources.includes('notes'), readNotes, hideDeleted);
  type Cursor = { before: string | null; beforeId: string | null };
  const readDocuments = useCallback(
    async (query: string, cursor: Cursor | null): Promise<Page<Cursor>> => {
      const page = await readPage(invoke, organizationId, 'all', cursor, query);
      return {
        cursor: page.hasMore ? page.cursor : null,
        results: page.documents.map((d) => ({
          type: 'document' as const,
          data: {
            id: d.id,
            title: d.title,
            updatedAt: d.updatedAt ?? null,
            tags: d.tags,
            preview: d.contentPreview ?? '',
            fileType: d.fileType ?? null,
            originalFileUrl: d.originalFileUrl ?? null,
            content: d.content,
            format: d.content_format,
          },
        })),
      };
    },
    [organizationId],
  );
  const documents = usePagedSource('documents', text, sources.includes('documents'), readDocuments);
  const lanes = useMemo(() => [chats, notes, documents].filter((l) => sources.includes(l.key as never)), [chats, notes, documents, sources]);

  const place = `${scope}\u0000${text}`;
  const [count, revealMore] = useReveal(place);
  const { shown, hasMore } = useMerged(lanes, count, resultDate);
  const [lastPlace, setLastPlace] = useState(place);
  if (lastPlace !== place) {
    setLastPlace(place);
    setHighlight(0);
  }
  const index = Math.min(highlight, Math.max(shown.length - 1, 0));
  const current = shown[index] ?? null;

  // A note open in the side panel is closed through its close guard before the result opens.
  const openResult = async (r: Result) => {
    const to =
      r.type === 'chat'
        ? { to: `/chat/${r.data.id}`, replace: false }
        : openItemDestination(r.type, r.data.id, openModeFor(r.type, location.pathname, location.search, readStoredMode()), location.pathname, location.search);
    if (!(await releaseDockedNote(editorRegistry, location.search, r.type === 'note' ? r.data.id : undefined))) return;
    navigate(to.to, { replace: to.replace });
    onClose();
  };

  const onFieldKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight(Math.min(index + 1, shown.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight(Math.max(index - 1, 0));
    } else if (e.key === 'Enter' && current) {
      e.preventDefault();
      void openResult(current);
    }
  };

  // Wheel and touch scrolling on the backdrop would move the page behind.
  const backdrop = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = backdrop.current;
    if (!el) return;
    const stop = (e: Event) => e.target === el && e.preventDefault();
    el.addEventListener('wheel', stop, { passive: false });
    el.addEventListener('touchmove', stop, { passive: false });
    return () => {
      el.removeEventListener('wheel', stop);
      el.removeEventListener('touchmove', stop);
    };
  }, []);

  const listRef = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  useNearEnd(sentinel, listRef, hasMore && shown.length > 0, revealMore);
  useEffect(() => {
    listRef.current?.querySelector('[data-highlighted="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [index]);

  const now = new Date();
  const groups = groupResults(shown, resultDate, now);
  const firstReading = lanes.some((l) => l.isLoading);
  let position = -1;

  return (
    <div
      ref={backdrop}
      data-search-backdrop=""
      className="fixed inset-0 z-[9000] flex items-start justify-center bg-black/30 pt-[10vh]"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <Dialog
        onClose={onClose}
        aria-label={t('search.label')}
        data-search-window={scope}
        className="flex h-[70vh] w-[56rem] max-w-[95vw] flex-col overflow-hidden rounded-lg bg-white shadow-xl"
      >
        <div className="border-b p-3">
          <input
            ref={field}
            data-search-field=""
            className="w-full rounded border px-3 py-2"
            placeholder={t('search.placeholder')}
            aria-label={t('search.label')}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onFieldKey}
          />
          <div role="group" aria-label={t('search.label')} className="mt-2 flex gap-1 text-sm">
            {SCOPES.map((s) => (
              <button
                key={s}
                type="button"
                data-scope={s}
                aria-pressed={scope === s}
                className={`rounded-full border px-3 py-0.5 ${scope === s ? 'bg-gray-900 text-white' : 'hover:bg-gray-100'}`}
                onClick={() => setScope(s)}
              >
                {t(SCOPE_TEXT[s])}
              </button>
            ))}
          </div>
        </div>
        <div className="flex min-h-0 flex-1">
          <div ref={listRef} data-search-results="" role="listbox" aria-label={t('search.label')} className="w-2/5 min-w-0 overflow-auto border-r p-2">
            {shown.length === 0 && firstReading ? (
              <PlaceholderRows count={5} />
            ) : shown.length === 0 ? (
              <p data-search-empty="" className="p-4 text-center text-sm text-gray-500">
                {t(text.trim() ? 'search.noResults' : 'search.startTyping')}
              </p>
            ) : (
              groups.map(({ group, results }) => (
                // A listbox holds options and their groups only: the group is named by its label, which
                // is drawn for the eye alone.
                <section key={group} role="group" aria-label={t(GROUP_KEYS[group])} data-search-group={group}>
                  <div aria-hidden="true" className="px-2 pt-2 text-xs font-medium text-gray-600">
                    {t(GROUP_KEYS[group])}
                  </div>
                  {results.map((r) => {
                    position++;
                    const at = position;
                    const Icon = ICON[r.type];
                    return (
                      <div
                        key={resultKey(r)}
                        role="option"
                        aria-selected={at === index}
                        data-result={resultKey(r)}
                        data-highlighted={at === index ? 'true' : 'false'}
                        className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm ${at === index ? 'bg-stone-200' : ''}`}
                        onMouseMove={() => at !== index && setHighlight(at)}
                        onClick={() => void openResult(r)}
                      >
                        <Icon aria-label={t(BADGE[r.type])} className="h-4 w-4 shrink-0 text-gray-500" />
                        <span className="min-w-0 flex-1 truncate">{titleOf(r)}</span>
                        <span className="shrink-0 text-xs text-gray-600">{rowDate(resultDate(r), now, getLocale())}</span>
                      </div>
                    );
                  })}
                </section>
              ))
            )}
            {notes.loadingMore && <PlaceholderRows />}
            <div ref={sentinel} className="h-px" />
            {hasMore && !canObserve() && (
              <button type="button" className="mx-auto my-2 block rounded-md border px-3 py-1 text-sm" onClick={revealMore}>
                {t('search.showMore')}
              </button>
            )}
          </div>
          <section aria-label={t('search.previewLabel')} data-search-preview={current ? resultKey(current) : ''} className="min-w-0 flex-1 overflow-auto p-4">
            {current && (
              <ShownBoundary area="search-preview" key={resultKey(current)}>
                <Preview result={current} />
              </ShownBoundary>
            )}
          </section>
        </div>
        <footer className="flex gap-4 border-t px-3 py-1.5 text-xs text-gray-500">
          <span>{t('search.navigate')}</span>
          <span>{t('search.escToClose')}</span>
        </footer>
      </Dialog>
    </div>
  );
}

// Prose recognised as Markdown is converted first; whatever is shown is the editor's cleaned HTML.
function cleanedContent(content: string, format: string | undefined): string {
  const markdown = format === 'markdown' || (format !== 'html' && !/^\s*</.test(content));
  return cleanLongHtml(markdown ? markdownToHtml(content) : content, 'document');
}

// The preview of one result; a change of highlight mounts a new one, abandoning pending loads.
function Preview({ result }: { result: Result }) {
  if (result.type === 'note') return <NotePreview id={result.data.id} />;
  if (result.type === 'chat') return <ChatPreview id={result.data.id} preview={result.data.preview} />;
  return <DocumentPreview data={result.data} />;
}

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

function NotePreview({ id }: { id: string }) {
  const [html, setHtml] = useState<string | null>(null);
  const live = useLive();
  useEffect(() => {
    nativeNotes.get(id).then(
      (note) => live.current && note && setHtml(cleanLongHtml(note.contentHtml, 'note')),
      () => undefined,
    );
  }, [id, live]);
  return html === null ? null : <div data-preview="note" className="prose max-w-none text-sm [contain:content]" dangerouslySetInnerHTML={{ __html: html }} />;
}

function DocumentPreview({ data }: { data: DocumentData }) {
  const pdf = (data.fileType ?? '').toLowerCase() === 'pdf' && data.originalFileUrl !== null;
  const [page, setPage] = useState<string | 'failed' | null>(pdf ? null : 'failed');
  const live = useLive();
  useEffect(() => {
    if (!pdf) return;
    (async () => {
      const signed = await invoke<string | { url?: string }>('refresh_signed_url', { documentId: data.id });
      const address = typeof signed === 'string' ? signed : signed?.url;
      if (!address) throw new Error('no signed address');
      const response = await fetch(address);
      if (!response.ok) throw new Error(`the file answered ${response.status}`);
      return renderFirstPage(new Uint8Array(await response.arrayBuffer()), PDF_PREVIEW_PX);
    })().then(
      (image) => live.current && setPage(image),
      (reason) => {
        logger.warn('[SEARCH:PREVIEW] The PDF page could not be shown', { error: String(reason) });
        if (live.current) setPage('failed');
      },
    );
  }, [pdf, data.id, live]);
  if (page === null) return null;
  if (page !== 'failed') return <img data-preview="pdf" src={page} alt={data.title} width={PDF_PREVIEW_PX} />;
  if (data.content.trim() === '')
    return (
      <p data-preview="text" className="whitespace-pre-line text-sm text-gray-600">
        {data.preview}
      </p>
    );
  return (
    <div
      data-preview="content"
      className="prose max-w-none text-sm [contain:content]"
      dangerouslySetInnerHTML={{ __html: cleanedContent(data.content, data.format) }}
    />
  );
}

function ChatPreview({ id, preview }: { id: string; preview: string }) {
  const [messages, setMessages] = useState<StoredMessage[] | null>(null);
  const live = useLive();
  useEffect(() => {
    loadSession(id).then(
      (session) => live.current && setMessages(((session?.messages ?? []) as StoredMessage[]).filter((m) => m && typeof m.id === 'string')),
      () => {
        logger.warn('[SEARCH:PREVIEW] Chat messages could not be loaded');
        if (live.current) setMessages([]);
      },
    );
  }, [id, live]);
  const drawn = useMemo(() => (messages ? conversationTurns(id, messages).turns.length : 0), [id, messages]);
  if (!messages || drawn === 0)
    return (
      <p data-preview="chat-text" className="whitespace-pre-line text-sm text-gray-600">
        {preview}
      </p>
    );
  return (
    <div data-preview="chat" className="text-sm">
      <ReadOnlyConversation sessionId={id} messages={messages} />
    </div>
  );
}
