// A recording's transcript as note text: a bold header line, then the transcript's lines cut at
// sentence ends into paragraphs of at least 400 characters. All of it is escaped text; no transcript
// character becomes markup.
import { MAX_HTML_LENGTH } from '../../../editor';
import { t } from '../../../i18n';
import type { Recording } from './api';
import { formatDuration } from './format';

export const MIN_PARAGRAPH = 400;

export function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// One line as paragraphs: sentences gathered until a paragraph holds at least MIN_PARAGRAPH
// characters; the last paragraph takes what remains.
export function splitParagraphs(line: string): string[] {
  const sentences = line.match(/[^.!?…]*[.!?…]+\s*|[^.!?…]+$/g) ?? [line];
  const out: string[] = [];
  let current = '';
  for (const sentence of sentences) {
    current += sentence;
    if (current.trim().length >= MIN_PARAGRAPH) {
      out.push(current.trim());
      current = '';
    }
  }
  if (current.trim() !== '') out.push(current.trim());
  return out;
}

export function languageName(code: string | null): string | null {
  if (!code) return null;
  const key = `notes.recordings.languages.${code.toLowerCase()}`;
  const name = t(key);
  return name === key ? code.toUpperCase() : name;
}

export function transcriptHtml(recording: Pick<Recording, 'fileName' | 'detectedLanguage' | 'durationSec' | 'text'>): string {
  const header = [
    t('notes.recordings.transcript'),
    recording.fileName || null,
    languageName(recording.detectedLanguage),
    recording.durationSec !== null ? formatDuration(recording.durationSec) : null,
  ].filter((part): part is string => part !== null && part !== '');
  const paragraphs = (recording.text ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .flatMap(splitParagraphs);
  return [`<p><strong>${escapeText(header.join(' · '))}</strong></p>`, ...paragraphs.map((p) => `<p>${escapeText(p)}</p>`)].join('');
}

// Whether the note still fits its length limit with the transcript added.
export function fitsNote(noteHtml: string, insertHtml: string): boolean {
  return noteHtml.length + insertHtml.length <= MAX_HTML_LENGTH;
}
