// "Save to Knowledge": the chat's answers as a knowledge document, with a title the web platform
// suggests. Both are prepared when the dialog opens; a late answer of an earlier opening is dropped.
import { compiler } from 'markdown-to-jsx';
import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createKnowledgeDocument, generateSessionTitle, saveMessage } from '../core/api';
import { errorText } from '../core/bridge';
import { logger } from '../core/logger';
import { cleanHtml } from '../editor/cleanHtml';
import { previewText } from '../core/text';
import { t } from '../i18n/texts';
import { chatMarkdown, defaultTitle, firstMessageText, NO_CONTENT_DOCUMENT } from './knowledge';
import type { ShownMessage } from './messages';

export const NO_ORGANIZATION = 'No active organization - please select an organization first';
const MAX_TAGS = 20;
const MAX_TAG_LENGTH = 40;
const CLOSE_AFTER_SAVE_MS = 1500;

// Markdown to HTML through the same renderer the chat uses; raw HTML in the text stays text.
export function markdownToHtml(markdown: string): string {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() => root.render(compiler(markdown, { disableParsingRawHTML: true, forceBlock: true })));
  const html = host.innerHTML;
  root.unmount();
  return html;
}

export function chatDocumentHtml(messages: readonly ShownMessage[]): string {
  const markdown = chatMarkdown(messages);
  if (markdown === null) return NO_CONTENT_DOCUMENT;
  try {
    return markdownToHtml(markdown);
  } catch {
    return markdown;
  }
}

let openings = 0;

export interface SaveToKnowledgeDialogProps {
  sessionId: string;
  messages: readonly ShownMessage[];
  organizationId: string | null;
  onSaved: (note: ShownMessage) => void;
  onClose: () => void;
}

export function SaveToKnowledgeDialog({ sessionId, messages, organizationId, onSaved, onClose }: SaveToKnowledgeDialogProps) {
  const [preparing, setPreparing] = useState(true);
  const [prepareFailed, setPrepareFailed] = useState(false);
  const [title, setTitle] = useState(() => defaultTitle(messages));
  const [tags, setTags] = useState<string[]>([]);
  const [tagInput, setTagInput] = useState('');
  const [shared, setShared] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const editor = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opening = ++openings;
    let alive = true;
    const current = () => alive && opening === openings;
    const fallback = defaultTitle(messages);
    const titleJob = generateSessionTitle(sessionId, firstMessageText(messages)).then((answer) =>
      typeof answer === 'string' && answer.trim() !== '' ? answer : fallback,
    );
    // Cleaned like every text an editor takes in; a text above the limit counts as not prepared.
    const documentJob = Promise.resolve().then(() => cleanHtml(chatDocumentHtml(messages), 'document'));
    Promise.allSettled([titleJob, documentJob]).then(([titleResult, documentResult]) => {
      if (!current()) return;
      setTitle(titleResult.status === 'fulfilled' ? titleResult.value : fallback);
      if (documentResult.status === 'fulfilled' && editor.current) editor.current.innerHTML = documentResult.value;
      setPrepareFailed(documentResult.status === 'rejected');
      setPreparing(false);
    });
    return () => {
      alive = false;
    };
    // Prepared once per opening, from the chat as it was when the dialog opened.
  }, []);

  const addTag = () => {
    const tag = tagInput.trim().slice(0, MAX_TAG_LENGTH);
    if (tag && tags.length < MAX_TAGS && !tags.includes(tag)) setTags([...tags, tag]);
    setTagInput('');
  };

  const save = async () => {
    let html: string;
    try {
      html = cleanHtml(editor.current?.innerHTML ?? '', 'document');
    } catch (reason) {
      logger.warn('[CHAT:SAVE-KNOWLEDGE] the document is too long to save', { error: errorText(reason) });
      setProblem(t('knowledge.modal.saveFailed'));
      return;
    }
    const visible = (editor.current?.textContent ?? '').trim();
    if (title.trim() === '' && visible === '') {
      setProblem(t('knowledge.modal.validationTitleOrText'));
      return;
    }
    if (!organizationId) {
      setProblem(NO_ORGANIZATION);
      return;
    }
    setSaving(true);
    setProblem(null);
    try {
      const content = visible === '' ? '<p></p>' : html;
      const doc = await createKnowledgeDocument(title.trim(), organizationId, content);
      const block = {
        type: 'knowledge_document',
        id: doc.id,
        title: doc.title,
        contentPreview: previewText(content),
        tags,
        isShared: false,
        organizationId,
      };
      onSaved({
        id: `assistant-${Date.now()}`,
        session_id: sessionId,
        role: 'assistant',
        content: [block],
        metadata: {},
        created_at: new Date().toISOString(),
      });
      saveMessage(sessionId, 'assistant', [block]).catch((reason) =>
        logger.error('[CHAT:SAVE-KNOWLEDGE] the note could not be stored', { error: errorText(reason) }),
      );
      setSaved(true);
      setTimeout(onClose, CLOSE_AFTER_SAVE_MS);
    } catch (reason) {
      logger.error('[CHAT:SAVE-KNOWLEDGE] the document could not be created', { error: errorText(reason) });
      setProblem(t('knowledge.modal.saveFailed'));
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (!saving) onClose();
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" role="dialog" aria-modal="true" data-save-dialog="">
      <div className="flex max-h-[90vh] w-[40rem] flex-col gap-3 overflow-y-auto rounded-xl bg-white p-5 shadow-xl">
        <h2 className="text-lg font-semibold">{t('knowledge.modal.title')}</h2>
        {preparing ? <p className="text-sm text-gray-500">{t('knowledge.modal.preparing')}</p> : null}
        {prepareFailed ? <p className="text-sm text-amber-700">{t('knowledge.modal.generationFailed')}</p> : null}
        <label className="text-sm font-medium">
          {t('knowledge.modal.titleLabel')}
          <input
            className="mt-1 block w-full rounded-md border border-gray-300 px-2 py-1"
            value={title}
            disabled={preparing}
            placeholder={t('knowledge.modal.titlePlaceholder')}
            onChange={(e) => setTitle(e.target.value)}
            data-save-title=""
          />
        </label>
        <div className="text-sm font-medium">{t('knowledge.modal.contentLabel')}</div>
        <div
          ref={editor}
          contentEditable={!preparing}
          suppressContentEditableWarning
          className="prose min-h-32 rounded-md border border-gray-300 p-2 text-sm"
          data-save-content=""
        />
        <div className="flex flex-wrap items-center gap-2">
          {tags.map((tag) => (
            <span key={tag} className="rounded-full bg-gray-100 px-2 text-xs">
              {tag}
              <button
                type="button"
                className="ml-1"
                aria-label={t('knowledge.modal.tagRemoveAria', { tag })}
                onClick={() => setTags(tags.filter((x) => x !== tag))}
              >
                ✕
              </button>
            </span>
          ))}
          <input
            className="rounded-md border border-gray-300 px-2 py-1 text-sm"
            value={tagInput}
            maxLength={MAX_TAG_LENGTH}
            disabled={preparing || tags.length >= MAX_TAGS}
            placeholder={t('knowledge.modal.tagInputPlaceholder')}
            onChange={(e) => setTagInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addTag();
              }
            }}
          />
          <button type="button" className="text-sm" onClick={addTag} disabled={preparing}>
            {t('knowledge.modal.tagAddButton')}
          </button>
        </div>
        <fieldset className="flex gap-4 text-sm" disabled={preparing}>
          <legend className="font-medium">{t('knowledge.modal.visibilityLabel')}</legend>
          <label>
            <input type="radio" checked={!shared} onChange={() => setShared(false)} /> {t('knowledge.modal.visibilityPrivate')}
          </label>
          <label>
            <input type="radio" checked={shared} onChange={() => setShared(true)} /> {t('knowledge.modal.visibilityShared')}
          </label>
        </fieldset>
        {problem ? (
          <p role="alert" className="text-sm text-red-700">
            {problem}
          </p>
        ) : null}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md px-3 py-1" onClick={close} disabled={saving}>
            {t('knowledge.modal.buttonCancel')}
          </button>
          <button
            type="button"
            className="rounded-md bg-gray-900 px-3 py-1 text-white disabled:bg-gray-400"
            onClick={() => void save()}
            disabled={preparing || saving || saved}
            data-save-button=""
          >
            {saved ? t('knowledge.modal.buttonSaved') : saving ? t('knowledge.modal.buttonSaving') : t('knowledge.modal.buttonSave')}
          </button>
        </div>
      </div>
    </div>
  );
}
