// A drop of paths from the system onto a chat surface: the native side expands folders and names what
// it refuses; the files of an accepted type are read from disk and become file objects.
import { expandDroppedPaths } from '../core';
import { errorText } from '../core';
import { fileNameOf, mimeTypeOf, readDroppedFile } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { refusalText } from './dropTexts';
import { isAcceptedType } from './fileChecks';

export interface DroppedFile {
  path: string;
  file: File;
}

export interface OsDropOutcome {
  files: DroppedFile[];
  notices: string[];
}

function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export async function readOsDrop(paths: readonly string[]): Promise<OsDropOutcome> {
  let expanded: Awaited<ReturnType<typeof expandDroppedPaths>>;
  try {
    expanded = await expandDroppedPaths([...paths]);
  } catch (reason) {
    logger.error('[DROP] the drop could not be expanded', { error: errorText(reason) });
    return { files: [], notices: paths.map((p) => t('chat.fileUnreadable', { name: fileNameOf(p) })) };
  }
  const notices = (expanded?.rejected ?? []).map(refusalText);
  const files: DroppedFile[] = [];
  for (const path of expanded?.files ?? []) {
    const name = fileNameOf(path);
    if (!isAcceptedType(mimeTypeOf(name))) {
      notices.push(t('chat.fileUnsupported', { name }));
      continue;
    }
    try {
      const attachment = await readDroppedFile(path);
      const file = new File([base64ToBytes(attachment.base64)], attachment.name, { type: attachment.mime_type });
      files.push({ path, file });
    } catch (reason) {
      logger.error('[DROP] a dropped file could not be read', { error: errorText(reason) });
      notices.push(t('chat.fileUnreadable', { name }));
    }
  }
  return { files, notices };
}
