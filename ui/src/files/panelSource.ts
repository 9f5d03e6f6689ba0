// What the chat side panel shows: a chat message opened as a document, or a file sent in the chat.
import type { ContentBlock } from '../core';

export type PanelSource = { kind: 'message'; markdown: string } | { kind: 'file'; name: string; mediaType: string; data: string };

const TITLE_LIMIT = 100;

// A message's text blocks, joined with line breaks: the Markdown the panel shows and copies.
export function messageMarkdown(blocks: readonly ContentBlock[]): string {
  return blocks
    .filter((b) => b.type === 'text' && typeof b.text === 'string')
    .map((b) => b.text as string)
    .join('\n');
}

// The first line without its heading marks, cut to 100 characters; "Untitled" for an empty one.
export function messageTitle(markdown: string, untitled: string): string {
  const line = markdown
    .split('\n')[0]
    .replace(/^[#\s]+/, '')
    .trim();
  return line === '' ? untitled : line.slice(0, TITLE_LIMIT);
}

// A sent file's title: its name, else "PDF" for a PDF, else "Untitled".
export function fileTitle(name: string, mediaType: string, untitled: string): string {
  if (name.trim() !== '') return name;
  return mediaType === 'application/pdf' ? 'PDF' : untitled;
}
