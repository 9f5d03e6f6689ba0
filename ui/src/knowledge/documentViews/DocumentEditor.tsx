// The editor of one document: title, tags, sharing, the rich-text body and the status line, saved
// by the autosave engine through an edit session. When the engine stops ("conflict", "not_found")
// the body turns read-only and the person's text is saved as a copy before anything else happens.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Autosaver, type AutosaveState } from '../autosave/autosaver';
import { bindAutosaver } from '../autosave/binding';
import { autosaveErrorKey, stopsEngine } from '../autosave/errors';
import { isTooLongToSave, RichTextEditor } from '../../editor';
import { t } from '../../i18n';
import { editorRegistry } from '../../hubItems';
import { CopyKeeper, EMPTY_PARAGRAPH, type CopyState } from './copyOnStop';
import { DocumentEditSession, type DocumentsRequest } from './editSession';
import { tagsList, tagsText, type DocumentFields } from './loaded';
import { SharingControl } from './SharingControl';
import { TagEditor } from '../../files';

export const DOCUMENT_PAUSES_MS = { title: 2000, content: 2000, tags: 2000 } as const;
const EMPTY: DocumentFields = { title: '', content: '', tags: '[]' };

function plainText(html: string): string {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host.textContent ?? '';
}

export const isEmptyDocument = (fields: DocumentFields) => fields.title.trim() === '' && plainText(fields.content).trim() === '';

export interface DocumentEditorProps {
  // The loaded document, or null for a new one (created under newId on its first save).
  documentId: string | null;
  newId: string;
  base: { versionId: string; revision: number } | null;
  fields: DocumentFields;
  canShare: boolean;
  shared: boolean;
  organizationId: string | null;
  organizationName: string | null;
  request: DocumentsRequest;
  share: (id: string, shared: boolean) => Promise<void>;
  onCreated?: (id: string) => void;
  // The copy is saved: after "not_found" the view opens it; after "conflict" it reloads and offers it.
  onCopied?: (copy: { id: string; title: string }, stop: 'conflict' | 'not_found', createdId: string | null) => void;
}

export function DocumentEditor(props: DocumentEditorProps) {
  const latest = useRef(props);
  latest.current = props;
  const [state, setState] = useState<AutosaveState>({ dirty: false, saving: false, error: null, revision: props.base?.revision ?? null });
  const [copy, setCopy] = useState<CopyState>({ status: 'idle' });
  const [title, setTitle] = useState(props.fields.title);
  const [tags, setTags] = useState(() => tagsList(props.fields.tags));
  const createdId = useRef<string | null>(props.documentId);
  const pendingShare = useRef<boolean | null>(null);

  const session = useMemo(
    () =>
      new DocumentEditSession({
        documentId: props.documentId,
        base: props.base,
        newId: props.newId,
        organizationId: () => latest.current.organizationId,
        request: props.request,
        onCreated: (id) => {
          createdId.current = id;
          latest.current.onCreated?.(id);
          // A sharing choice made before the document existed is carried out now.
          if (pendingShare.current !== null) void latest.current.share(id, pendingShare.current).catch(() => undefined);
        },
      }),
    // One session per editor: reopening the document starts a new one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const stopped = useRef<'conflict' | 'not_found' | null>(null);
  const keeper = useMemo(
    () =>
      new CopyKeeper({
        request: props.request,
        organizationId: () => latest.current.organizationId,
        onState: setCopy,
        // Offered whichever attempt saved it: the first, a retry, or a later flush (leaving, quitting).
        onSaved: (copy) => {
          if (stopped.current) latest.current.onCopied?.(copy, stopped.current, createdId.current);
        },
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const saver = useMemo(
    () =>
      new Autosaver<DocumentFields>({
        port: session,
        initial: props.base ? { fields: props.fields, revision: props.base.revision } : null,
        empty: EMPTY,
        debounceMs: DOCUMENT_PAUSES_MS,
        isEmpty: isEmptyDocument,
        isTooLong: (fields) => isTooLongToSave(fields.content),
        onChange: setState,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const stop = stopsEngine(state.error) ? (state.error as 'conflict' | 'not_found') : null;
  stopped.current = stop;

  useEffect(() => {
    keeper.resume();
    // A stopped editor's unsaved text is its copy: a quit or a hidden page tries it again.
    const unbind = bindAutosaver({
      resume: () => saver.resume(),
      flush: async () => {
        if (stopsEngine(saver.state.error)) await keeper.start(saver.values);
        else await saver.flush();
      },
      flushOnExit: () => saver.flushOnExit(),
      dispose: () => saver.dispose(),
    });
    const id = props.documentId ?? props.newId;
    const unregister = editorRegistry.registerEditor(id, {
      flush: async () => {
        if (stopsEngine(saver.state.error)) await keeper.start(saver.values);
        else await saver.flush();
      },
      isClean: () => (stopsEngine(saver.state.error) ? keeper.saved : !saver.state.dirty && !saver.state.saving && saver.state.error === null),
      isTooLong: () => saver.state.error === 'too_large',
      focusTitle: () => document.querySelector<HTMLInputElement>('[data-document-title]')?.focus(),
    });
    return () => {
      unregister();
      unbind();
      keeper.dispose();
    };
  }, [saver, keeper, props.documentId, props.newId]);

  // A stop saves the person's text as a copy, once per editor.
  useEffect(() => {
    if (!stop) return;
    void keeper.start(saver.values);
  }, [stop, keeper, saver]);

  const readOnly = stop !== null;
  const statusText = (() => {
    if (copy.status === 'saving') return t('knowledgeEditor.copySaving');
    if (copy.status === 'failed') return t('knowledgeEditor.copyFailed');
    if (state.error) return t(autosaveErrorKey(state.error, 'knowledgeEditor'));
    return '';
  })();

  return (
    <div data-document-editor="" data-stopped={stop ?? undefined} className="flex min-h-0 flex-1 flex-col gap-2">
      <input
        data-document-title=""
        aria-label={t('knowledgeEditor.titleAria')}
        placeholder={t('knowledgeEditor.titlePlaceholder')}
        value={title}
        readOnly={readOnly}
        className="w-full bg-transparent text-2xl font-semibold outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
        onChange={(event) => {
          setTitle(event.target.value);
          saver.set('title', event.target.value);
        }}
      />
      <div className="flex flex-wrap items-center gap-2">
        <TagEditor
          tags={tags}
          disabled={readOnly}
          onChange={(next) => {
            setTags(next);
            saver.set('tags', tagsText(next));
          }}
        />
        {props.canShare || props.documentId === null ? (
          <SharingControl
            shared={props.shared}
            organizationName={props.organizationName}
            share={async (shared) => {
              const id = createdId.current;
              if (id === null) {
                pendingShare.current = shared;
                return;
              }
              await latest.current.share(id, shared);
            }}
          />
        ) : null}
      </div>
      <RichTextEditor
        kind="document"
        content={props.fields.content === '' ? EMPTY_PARAGRAPH : props.fields.content}
        editable={!readOnly}
        ariaLabel={t('knowledgeEditor.bodyAria')}
        onChange={(html) => saver.set('content', html)}
      />
      <p data-document-status="" role="status" className="text-xs text-gray-500">
        {statusText}
      </p>
    </div>
  );
}
