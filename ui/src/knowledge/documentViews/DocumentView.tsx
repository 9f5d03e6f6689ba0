// One document as the page and the dock show it: the opening (other editors released first, a
// skeleton, missing, failed), an AI still writing it, and the loaded document in its mode.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logger, shortId, shownName } from '../../core';
import { cleanLongHtml } from '../../editor';
import { downloadOriginalWithToasts } from '../../files';
import { FileViewer } from '../../files';
import { refreshSignedUrl } from '../../files';
import { getLocale, t } from '../../i18n';
import { editorRegistry } from '../../hubItems';
import { DocumentEditor } from './DocumentEditor';
import { type DocumentsRequest } from './editSession';
import { longer, partialHtml } from './generation';
import { isBeingWritten, tagsText, viewMode, type LoadedDocument } from './loaded';
import { isReadOnlyForEditor } from './lossy';
import { handOver } from './runtime';
import { isDocumentId } from './transport';
import { defaultRequest, loadDocument, shareDocument } from './loadDocument';

export type Opening =
  | { state: 'pending' }
  | { state: 'loading' }
  | { state: 'held' }
  | { state: 'missing' }
  | { state: 'failed' }
  | { state: 'generating'; doc: LoadedDocument; title: string; markdown: string }
  | { state: 'loaded'; doc: LoadedDocument };

export { defaultRequest, loadDocument, shareDocument };

export interface DocumentViewProps {
  // The document; null for a new one.
  documentId: string | null;
  newId: string;
  organizationId: string | null;
  organizationName: string | null;
  density: 'page' | 'dock';
  request?: DocumentsRequest;
  onBack: () => void;
  onMissing?: () => void;
  onOpen: (id: string) => void;
  onCreated?: (id: string) => void;
  // Shown above the document (the actions row), given the loaded document.
  actions?: (doc: LoadedDocument | null) => React.ReactNode;
}

function DetailsLine({ doc, read }: { doc: LoadedDocument; read: boolean }) {
  const date = doc.details.updatedAt ? new Date(doc.details.updatedAt) : null;
  const day =
    date && !Number.isNaN(date.getTime())
      ? date.toLocaleDateString(getLocale() === 'de' ? 'de-DE' : 'en-GB', { day: 'numeric', month: 'short', year: 'numeric' })
      : null;
  return (
    <p data-document-details="" className="text-xs text-gray-500">
      {day ? `${t('labels.updated')} ${day}` : null}
      {doc.details.author ? ` · ${doc.details.author}` : null}
      {read ? ` · ${doc.details.isShared ? t('labels.shared') : t('labels.private')}` : null}
    </p>
  );
}

function Message({ text, retry, back }: { text: string; retry?: () => void; back: () => void }) {
  return (
    <div data-document-message="" className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center text-sm">
      <p>{text}</p>
      <div className="flex gap-2">
        {retry ? (
          <button type="button" data-action="retry" className="rounded border px-3 py-1" onClick={retry}>
            {t('documentPage.retry')}
          </button>
        ) : null}
        <button type="button" data-action="back" className="rounded border px-3 py-1" onClick={back}>
          {t('documentPage.back')}
        </button>
      </div>
    </div>
  );
}

function ReadView({ doc, notice }: { doc: LoadedDocument; notice?: string }) {
  return (
    <article data-document-read="" className="flex flex-col gap-2">
      {notice ? (
        <p data-document-notice="" className="rounded bg-amber-50 p-2 text-xs">
          {notice}
        </p>
      ) : null}
      <h1 className="text-2xl font-semibold">{shownName(doc.title) || t('knowledgeEditor.titlePlaceholder')}</h1>
      <DetailsLine doc={doc} read />
      <div
        data-document-content=""
        data-content-format={doc.content_format}
        className="prose max-w-none [contain:content]"
        dangerouslySetInnerHTML={{ __html: shownHtml(doc) }}
      />
      <div className="flex flex-wrap gap-1 text-xs">
        {doc.tags.map((tag) => (
          <span key={tag} data-tag={tag} className="rounded bg-gray-100 px-2 py-0.5">
            {tag}
          </span>
        ))}
      </div>
    </article>
  );
}

// Every stored text is cleaned before it is shown, whatever its format and length.
function safeHtml(html: string): string {
  return cleanLongHtml(html, 'document');
}

// A document stored as Markdown reads as it was written: converted as a text being written is, then
// cleaned; every other format is HTML.
function shownHtml(doc: LoadedDocument): string {
  return doc.content_format === 'markdown' ? partialHtml(doc.content) : safeHtml(doc.content);
}

export function DocumentView(props: DocumentViewProps) {
  const request = props.request ?? defaultRequest;
  const [opening, setOpening] = useState<Opening>({ state: props.documentId === null ? 'loaded' : 'pending' } as Opening);
  const [attempt, setAttempt] = useState(0);
  const [copied, setCopied] = useState<{ id: string; title: string } | null>(null);
  const [build, setBuild] = useState(0);
  const latest = useRef(props);
  latest.current = props;
  const id = props.documentId;

  const load = useCallback(
    async (docId: string, useHeld: boolean) => {
      const held = useHeld ? handOver.take(docId) : null;
      if (held && !isBeingWritten(held)) {
        setOpening({ state: 'loaded', doc: held });
        return;
      }
      setOpening({ state: 'loading' });
      const loaded = await loadDocument(docId, request);
      if (loaded === 'missing') {
        setOpening({ state: 'missing' });
        latest.current.onMissing?.();
      } else if (loaded === 'failed') setOpening({ state: 'failed' });
      else if (isBeingWritten(loaded)) {
        setOpening({ state: 'generating', doc: loaded, title: loaded.generation!.partialTitle, markdown: loaded.generation!.partialMarkdown });
      } else setOpening({ state: 'loaded', doc: loaded });
    },
    [request],
  );

  useEffect(() => {
    if (id === null) return;
    if (!isDocumentId(id)) {
      setOpening({ state: 'missing' });
      latest.current.onMissing?.();
      return;
    }
    let cancelled = false;
    const unhold = editorRegistry.registerPlaceholder(id);
    void (async () => {
      // Every other editor of this document saves first, so this view never shows an older text.
      try {
        await editorRegistry.release(id);
      } catch (reason) {
        logger.warn('[DOCUMENTS] another editor could not be released', { id: shortId(id), error: String(reason) });
        if (!cancelled) setOpening({ state: 'held' });
        return;
      }
      if (!cancelled) await load(id, attempt === 0);
    })();
    return () => {
      cancelled = true;
      unhold();
    };
  }, [id, attempt, load]);

  // While an AI writes the document, each return to the page reads it again.
  useEffect(() => {
    if (opening.state !== 'generating' || id === null) return;
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      void loadDocument(id, request).then((doc) => {
        if (typeof doc === 'string') return;
        if (!isBeingWritten(doc)) setOpening({ state: 'loaded', doc });
        else
          setOpening((shown) =>
            shown.state === 'generating'
              ? { ...shown, doc, title: longer(shown.title, doc.generation!.partialTitle), markdown: longer(shown.markdown, doc.generation!.partialMarkdown) }
              : shown,
          );
      });
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [opening.state, id, request]);

  const back = () => props.onBack();
  const retry = () => setAttempt((n) => n + 1);

  let body: React.ReactNode;
  switch (opening.state) {
    case 'pending':
    case 'loading':
      body = (
        <div data-document-skeleton="" aria-busy="true" className="flex flex-1 flex-col gap-2 p-4 text-sm text-gray-500">
          {t('documentPage.loading')}
        </div>
      );
      break;
    case 'held':
      body = <Message text={t('documentPage.held')} retry={retry} back={back} />;
      break;
    case 'missing':
      body = <Message text={t('documentPage.missing')} back={back} />;
      break;
    case 'failed':
      body = <Message text={t('documentPage.failed')} retry={retry} back={back} />;
      break;
    case 'generating':
      body = (
        <article data-document-generating="" className="flex flex-col gap-2">
          <h1 className="text-2xl font-semibold">{shownName(opening.title) || t('knowledgeEditor.titlePlaceholder')}</h1>
          <p className="flex items-center gap-2 text-xs text-gray-500">
            <span className="h-2 w-2 animate-pulse rounded-full bg-blue-500" />
            {opening.doc.generation?.status === 'stopping' ? t('documentPage.writing.stopping') : t('documentPage.writing.status')}
          </p>
          <div data-document-content="" className="prose max-w-none [contain:content]" dangerouslySetInnerHTML={{ __html: partialHtml(opening.markdown) }} />
        </article>
      );
      break;
    case 'loaded':
      body = (
        <LoadedView
          key={`${opening.doc?.id ?? 'new'}:${build}`}
          doc={opening.doc ?? null}
          {...props}
          request={request}
          copied={copied}
          onCopied={(copy, stop, createdId) => {
            if (stop === 'not_found') {
              latest.current.onOpen(copy.id);
              return;
            }
            setCopied(copy);
            // A new document met a conflict after it was created: the created one opens instead.
            if (createdId && createdId !== id) {
              latest.current.onOpen(createdId);
              return;
            }
            if (id) void load(id, false).then(() => setBuild((n) => n + 1));
          }}
        />
      );
      break;
  }

  return (
    <div data-document-view={opening.state} data-document-id={id ?? props.newId} className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4">
      {props.actions?.(opening.state === 'loaded' ? (opening.doc ?? null) : null)}
      {body}
    </div>
  );
}

function LoadedView(
  props: DocumentViewProps & {
    doc: LoadedDocument | null;
    request: DocumentsRequest;
    copied: { id: string; title: string } | null;
    onCopied: (copy: { id: string; title: string }, stop: 'conflict' | 'not_found', createdId: string | null) => void;
  },
) {
  const { doc } = props;
  // The editor's round trip is measured once per loaded document, not on every render.
  const lossy = useMemo(() => (doc && viewMode(doc).mode === 'edit' ? isReadOnlyForEditor(doc.content, doc.content_format) : false), [doc]);
  const copiedNote = props.copied ? (
    <p data-document-copied="" className="flex items-center gap-2 rounded bg-blue-50 p-2 text-xs">
      {t('knowledgeEditor.copied')}
      <button type="button" data-action="open-copy" className="underline" onClick={() => props.onOpen(props.copied!.id)}>
        {shownName(props.copied.title)}
      </button>
    </p>
  ) : null;
  const generation = doc?.generation;
  const writtenNote =
    generation && generation.status === 'stopped'
      ? t('documentPage.writing.stopped')
      : generation && generation.status === 'failed'
        ? t('documentPage.writing.failed')
        : null;
  const notes = (
    <>
      {copiedNote}
      {writtenNote ? (
        <p data-document-written="" className="rounded bg-amber-50 p-2 text-xs">
          {writtenNote}
        </p>
      ) : null}
    </>
  );
  if (doc === null) {
    return (
      <>
        {notes}
        <DocumentEditor
          documentId={null}
          newId={props.newId}
          base={null}
          fields={{ title: '', content: '', tags: '[]' }}
          canShare
          shared={false}
          organizationId={props.organizationId}
          organizationName={props.organizationName}
          request={props.request}
          share={shareDocument}
          onCreated={props.onCreated}
          onCopied={props.onCopied}
        />
      </>
    );
  }
  const mode = viewMode(doc);
  if (mode.mode === 'file') {
    return (
      <div data-document-file={doc.fileType?.toLowerCase()} className="flex min-h-0 flex-1 flex-col">
        <FileViewer
          url={doc.fileUrl}
          type={doc.fileType ?? ''}
          name={doc.title}
          documentId={doc.id}
          refresh={refreshSignedUrl}
          download={() => downloadOriginalWithToasts(doc.id, doc.title)}
        />
      </div>
    );
  }
  if (mode.mode === 'read')
    return (
      <>
        {notes}
        <ReadView doc={doc} />
      </>
    );
  const content = safeHtml(doc.content);
  if (lossy)
    return (
      <>
        {notes}
        <ReadView doc={doc} notice={t('knowledgeEditor.lossy')} />
      </>
    );
  return (
    <>
      {notes}
      <DetailsLine doc={doc} read={false} />
      <DocumentEditor
        documentId={doc.id}
        newId={props.newId}
        base={{ versionId: mode.versionId, revision: mode.source.revision }}
        fields={{ ...mode.source.fields, content, tags: tagsText(doc.tags) }}
        canShare={doc.capabilities.canShare}
        shared={doc.details.isShared}
        organizationId={props.organizationId}
        organizationName={props.organizationName}
        request={props.request}
        share={shareDocument}
        onCopied={props.onCopied}
      />
    </>
  );
}
