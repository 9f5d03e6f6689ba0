// The text an AI is still writing, shown as it grows: its Markdown converted and cleaned.
import { markdownToHtml } from '../../widgets';
import { cleanLongHtml } from '../../editor';

const FENCED = /^\s*```[^\n]*\n([\s\S]*?)\n?```\s*$/;

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Partial Markdown as cleaned HTML. A whole text in one code fence is unwrapped first; single line
// breaks stay breaks; a conversion that fails or yields nothing shows the text as one paragraph.
export function partialHtml(markdown: string, convert: (md: string) => string = markdownToHtml): string {
  const unwrapped = FENCED.exec(markdown)?.[1] ?? markdown;
  let html: string;
  try {
    html = convert(unwrapped.replace(/([^\n])\n(?!\n)/g, '$1  \n'));
  } catch {
    html = '';
  }
  if (html.replace(/<[^>]*>/g, '').trim() === '' && unwrapped.trim() !== '') html = `<p>${escapeText(unwrapped)}</p>`;
  return cleanLongHtml(html, 'document');
}

// Of the shown and the newly read partial text, the longer one.
export const longer = (shown: string, read: string): string => (read.length >= shown.length ? read : shown);
