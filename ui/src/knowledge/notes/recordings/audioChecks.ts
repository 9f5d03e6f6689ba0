// Which files may become a note recording, checked in a fixed order so that each refusal names the
// first thing wrong with the file: not audio by its name, empty, too large, then a format the
// transcription cannot take.
import { t } from '../../../i18n';

export const MAX_AUDIO_BYTES = 52_428_800;

// Names that are audio at all; some of them (aiff, mov, webm …) are still refused as unsupported below,
// after the empty and size checks, so that a person learns about size before format.
const AUDIO_NAMES = [
  'wav',
  'aif',
  'aiff',
  'aifc',
  'mp3',
  'mpga',
  'aac',
  'm4a',
  'mp4',
  'mov',
  'ogg',
  'oga',
  'opus',
  'flac',
  'mka',
  'mkv',
  'webm',
  'amr',
  'wma',
  'asf',
];

// The formats a recording is made of, with the type the upload carries.
const SUPPORTED: Readonly<Record<string, string>> = {
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
  mpga: 'audio/mpeg',
  m4a: 'audio/mp4',
  mp4: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/opus',
  flac: 'audio/flac',
  amr: 'audio/amr',
};

// The attach button's accepted types: images (added by the caller), any audio, and the supported names.
export const AUDIO_ACCEPT = ['audio/*', ...Object.keys(SUPPORTED).map((ext) => `.${ext}`)].join(',');

// Where the file came from: the attach button and drops onto the note also take images, so their
// refusal names both.
export type AudioSource = 'note' | 'window';

export type AudioCheck = { ok: true; mimeType: string } | { ok: false; text: string };

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function hasAudioName(name: string): boolean {
  return AUDIO_NAMES.includes(extensionOf(name));
}

export function audioMimeType(name: string): string | null {
  return SUPPORTED[extensionOf(name)] ?? null;
}

function unsupported(source: AudioSource): AudioCheck {
  return { ok: false, text: t(source === 'note' ? 'notes.recordings.notAudioOrImage' : 'notes.recordings.errors.unsupported_format') };
}

export function checkAudioFile(file: { name: string; size: number }, source: AudioSource): AudioCheck {
  if (!hasAudioName(file.name)) return unsupported(source);
  if (file.size === 0) return { ok: false, text: t('notes.recordings.emptyFile') };
  if (file.size > MAX_AUDIO_BYTES) return { ok: false, text: t('notes.recordings.errors.too_large') };
  const mimeType = audioMimeType(file.name);
  return mimeType ? { ok: true, mimeType } : unsupported(source);
}
