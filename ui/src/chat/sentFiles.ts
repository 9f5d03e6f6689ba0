// Opening a file the person sent earlier (a file-reference card): the bytes when this computer still holds
// them, else the text that says why not.
import { errorText, invoke } from '../core';
import { logger, shortId } from '../core';

export interface SentFile {
  name: string;
  media_type: string;
  base64: string;
}

const REASON_KEYS: Readonly<Record<string, string>> = {
  not_held: 'localActions.sentFile.notHeld',
  too_large: 'localActions.sentFile.tooLarge',
  not_previewable: 'localActions.sentFile.notPreviewable',
  unreadable: 'localActions.sentFile.unreadable',
};
export const SENT_FILE_FAILED = 'localActions.sentFile.failed';

type SentFileAnswer = { status?: string; reason?: string } & Partial<SentFile>;

export type SentFileOutcome = { file: SentFile } | { refusal: string };

export function refusalKey(reason: unknown): string {
  return (typeof reason === 'string' && REASON_KEYS[reason]) || SENT_FILE_FAILED;
}

export async function readSentFile(refId: string, sessionId: string | null): Promise<SentFileOutcome> {
  if (!sessionId) return { refusal: SENT_FILE_FAILED };
  try {
    const answer = await invoke<SentFileAnswer>('file_refs_read', { refId, sessionId });
    if (answer?.status === 'ready' && typeof answer.base64 === 'string') {
      return { file: { name: String(answer.name ?? ''), media_type: String(answer.media_type ?? ''), base64: answer.base64 } };
    }
    return { refusal: refusalKey(answer?.reason) };
  } catch (reason) {
    logger.error('[CHAT:SENT-FILE] the file could not be read', { refId: shortId(refId), error: errorText(reason) });
    return { refusal: SENT_FILE_FAILED };
  }
}
