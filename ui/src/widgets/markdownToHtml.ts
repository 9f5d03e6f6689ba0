import { compiler } from 'markdown-to-jsx';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

// Markdown to HTML through the same renderer the chat uses; raw HTML in the text stays text.
export function markdownToHtml(markdown: string): string {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() => root.render(compiler(markdown, { disableParsingRawHTML: true, forceBlock: true })));
  const html = host.innerHTML;
  root.unmount();
  return html;
}
