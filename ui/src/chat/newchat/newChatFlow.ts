// The steps of sending on the new-chat view, apart from the view: the first message's blocks, the
// session, the dropped files tied to it, the handoff to the chat view.
import { bytesToBase64 } from '../../core';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { t } from '../../i18n';
import { setPendingContent, type ContentBlock } from './pendingContent';

export async function fileToBase64(file: Blob): Promise<string> {
  return bytesToBase64(new Uint8Array(await file.arrayBuffer()));
}

// A "text" block when there is text, then one block per file in order; a file that cannot be read is
// reported and left out.
export async function buildBlocks(text: string, files: readonly File[], onError: (message: string) => void) {
  const blocks: ContentBlock[] = [];
  if (text.trim() !== '') blocks.push({ type: 'text', text });
  for (const file of files) {
    try {
      const data = await fileToBase64(file);
      if (file.type === 'application/pdf') {
        blocks.push({ type: 'document', title: file.name, source: { type: 'base64', media_type: file.type, data } });
      } else if (file.type.startsWith('image/')) {
        blocks.push({ type: 'image', source: { type: 'base64', media_type: file.type, data } });
      }
    } catch {
      onError(t('chat.fileConversionError', { filename: file.name }));
    }
  }
  return blocks;
}

export interface SessionCreatedDeps {
  refIds: readonly string[];
  navigate: (path: string) => void;
  refreshSessions?: () => Promise<unknown> | void;
}

// After the session exists: bind the collected references (a failure is only logged), hand the
// blocks to the chat view, open the chat, refresh the list.
export async function handOffNewSession(sessionId: string, blocks: ContentBlock[], deps: SessionCreatedDeps) {
  if (deps.refIds.length > 0) {
    try {
      await invoke('file_refs_bind', { refIds: [...deps.refIds], sessionId });
    } catch (reason) {
      logger.error('[NEW-CHAT:REFS] could not tie the dropped files to the new chat', { error: errorText(reason) });
    }
  }
  if (blocks.length > 0) setPendingContent(sessionId, blocks);
  deps.navigate(`/chat/${sessionId}`);
  try {
    await deps.refreshSessions?.();
  } catch (reason) {
    logger.error('[NEW-CHAT] the chats list could not be refreshed', { error: errorText(reason) });
  }
}
