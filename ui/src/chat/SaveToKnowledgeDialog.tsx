// "Save to Knowledge": the chat's answers as a knowledge document, with a title the web platform
// suggests. Both are prepared when the dialog opens; a late answer of an earlier opening is dropped.
import { useEffect, useRef, useState } from 'react';
import { createKnowledgeDocument, generateSessionTitle, saveMessage } from '../core';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { cleanHtml, RichTextEditor } from '../editor';
import { TagEditor } from '../files';
import { previewText } from '../core';
import { t } from '../i18n';
import { markdownToHtml } from '../widgets';
import { chatMarkdown, defaultTitle, firstMessageText, NO_CONTENT_DOCUMENT } from './knowledge';
import type { ShownMessage } from './messages';
import { Dialog } from '../widgets';

export const NO_ORGANIZATION = 'No active organization - please select an organization first';
const CLOSE_AFTER_SAVE_MS = 1500;
// "Shared" in the dialog means every role of the organisation sees the document.
const ALL_ROLES = ['owner', 'admin', 'member'];

async function applyTags(documentId: string, tags: readonly string[]): Promise<boolean> {
  try {
    await invoke('knowledge_update_document', { documentId, tags: [...tags] });
    return true;
  } catch (reason) {
    logger.error('[CHAT:SAVE-KNOWLEDGE] the tags could not be set', { error: errorText(reason) });
    return false;
  }
}

async function applySharing(documentId: string): Promise<boolean> {
  try {
    await invoke('knowledge_update_sharing', { documentId, sharedWithRoles: ALL_ROLES, sharedWithUsers: [] });
    return true;
  } catch (reason) {
    logger.error('[CHAT:SAVE-KNOWLEDGE] the document could not be shared', { error: errorText(reason) });
    return false;
  }
}

// The chosen tags and visibility go on the new document after it is created; a failure of either is
// reported while the document stays.
export async function applyTagsAndSharing(documentId: string, tags: readonly string[], shared: boolean): Promise<boolean> {
  const tagged = tags.length === 0 || (await applyTags(documentId, tags));
  const sharedOk = !shared || (await applySharing(documentId));
  return tagged && sharedOk;
}

export type SaveStep = 'create' | 'tags' | 'sharing';

export interface SaveInput {
  title: string;
  organizationId: string;
  content: string;
  tags: readonly string[];
  shared: boolean;
}

export interface SaveOutcome {
  document: { id: string; title: string } | null;
  // The document was created by this attempt (the chat gets its card once).
  created: boolean;
  failed: SaveStep[];
}

// One dialog's saving: the document is created once; a later attempt only does again the steps that
// failed (or tags that changed since), so a retry never makes a second document.
export class ChatDocumentSave {
  private document: { id: string; title: string } | null = null;
  private tagsSet: string | null = null;
  private sharedSet = false;

  get documentId(): string | null {
    return this.document?.id ?? null;
  }

  async run(input: SaveInput): Promise<SaveOutcome> {
    let created = false;
    if (!this.document) {
      try {
        this.document = await createKnowledgeDocument(input.title, input.organizationId, input.content);
        created = true;
      } catch (reason) {
        logger.error('[CHAT:SAVE-KNOWLEDGE] the document could not be created', { error: errorText(reason) });
        return { document: null, created: false, failed: ['create'] };
      }
    }
    const failed: SaveStep[] = [];
    const tagsKey = JSON.stringify(input.tags);
    if (input.tags.length > 0 && this.tagsSet !== tagsKey) {
      if (await applyTags(this.document.id, input.tags)) this.tagsSet = tagsKey;
      else failed.push('tags');
    }
    if (input.shared && !this.sharedSet) {
      if (await applySharing(this.document.id)) this.sharedSet = true;
      else failed.push('sharing');
    }
    return { document: this.document, created, failed };
  }
}

// Whether a cleaned document holds any text a person would see.
function hasText(html: string): boolean {
  const host = document.createElement('div');
  host.innerHTML = html;
  return (host.textContent ?? '').trim() !== '';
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
  const [html, setHtml] = useState('');
  // Bumped when the prepared content arrives, so the editor starts again from it.
  const [fill, setFill] = useState(0);
  const [shared, setShared] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const attempts = useRef(new ChatDocumentSave());
  const [created, setCreated] = useState(false);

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
      if (documentResult.status === 'fulfilled') {
        setHtml(documentResult.value);
        setFill((n) => n + 1);
      }
      setPrepareFailed(documentResult.status === 'rejected');
      setPreparing(false);
    });
    return () => {
      alive = false;
    };
    // Prepared once per opening, from the chat as it was when the dialog opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- as said above
  }, []);

  const save = async () => {
    let cleaned: string;
    try {
      cleaned = cleanHtml(html, 'document');
    } catch (reason) {
      logger.warn('[CHAT:SAVE-KNOWLEDGE] the document is too long to save', { error: errorText(reason) });
      setProblem(t('knowledge.modal.saveFailed'));
      return;
    }
    const anyText = hasText(cleaned);
    if (title.trim() === '' && !anyText) {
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
      const content = anyText ? cleaned : '<p></p>';
      const outcome = await attempts.current.run({ title: title.trim(), organizationId, content, tags, shared });
      const doc = outcome.document;
      if (!doc) {
        setProblem(t('knowledge.modal.saveFailed'));
        return;
      }
      setCreated(true);
      if (outcome.created) {
        const block = {
          type: 'knowledge_document',
          id: doc.id,
          title: doc.title,
          contentPreview: previewText(content),
          tags,
          isShared: shared && !outcome.failed.includes('sharing'),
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
      }
      if (outcome.failed.length > 0) {
        // The document exists; only its tags or visibility are missing: saving again tries just those.
        setProblem(outcome.failed.map((step) => t(step === 'tags' ? 'chat.saveDialog.tagsFailed' : 'chat.saveDialog.sharingFailed')).join(' '));
        return;
      }
      setSaved(true);
      setTimeout(onClose, CLOSE_AFTER_SAVE_MS);
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (!saving) onClose();
  };

  return (
    <Dialog
      onClose={close}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30"
      aria-label={t('knowledge.modal.title')}
      data-save-dialog=""
    >
      <div className="flex max-h-[90vh] w-[40rem] flex-col gap-3 overflow-y-auto rounded-xl bg-white p-5 shadow-xl">
        <h2 className="text-lg font-semibold">{t('knowledge.modal.title')}</h2>
        {preparing ? <p className="text-sm text-gray-500">{t('knowledge.modal.preparing')}</p> : null}
        {prepareFailed ? <p className="text-sm text-amber-700">{t('knowledge.modal.generationFailed')}</p> : null}
        <label className="text-sm font-medium">
          {t('knowledge.modal.titleLabel')}
          <input
            className="mt-1 block w-full rounded-md border border-gray-300 px-2 py-1"
            value={title}
            disabled={preparing || created}
            placeholder={t('chat.saveDialog.titlePlaceholder')}
            onChange={(e) => setTitle(e.target.value)}
            data-save-title=""
          />
        </label>
        <div className="text-sm font-medium">{t('knowledge.modal.contentLabel')}</div>
        <div className="relative rounded-md border border-gray-300 text-sm" data-save-content="">
          {!preparing && !hasText(html) ? (
            <p className="pointer-events-none absolute left-3 top-12 text-gray-400" aria-hidden="true">
              {t('chat.saveDialog.contentPlaceholder')}
            </p>
          ) : null}
          <RichTextEditor key={fill} kind="document" content={html} editable={!preparing && !saving && !created} onChange={setHtml} />
        </div>
        <TagEditor tags={tags} onChange={setTags} disabled={preparing || saving} />
        <fieldset className="flex gap-4 text-sm" disabled={preparing || saving}>
          <legend className="font-medium">{t('knowledge.modal.visibilityLabel')}</legend>
          <label>
            <input type="radio" name="save-visibility" checked={!shared} onChange={() => setShared(false)} data-visibility="private" />{' '}
            {t('knowledge.modal.visibilityPrivate')}
          </label>
          <label>
            <input type="radio" name="save-visibility" checked={shared} onChange={() => setShared(true)} data-visibility="shared" />{' '}
            {t('knowledge.modal.visibilityShared')}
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
    </Dialog>
  );
}
