import { compiler } from 'markdown-to-jsx';
import { renderToStaticMarkup } from 'react-dom/server';

// Markdown (GitHub-flavoured: tables, task lists, strikethrough) to HTML through the same renderer the
// chat uses; raw HTML in the text stays text. Written out as static markup, so it may be called while
// a view is drawn. The caller cleans the HTML before it is shown.
export function markdownToHtml(markdown: string): string {
  return renderToStaticMarkup(compiler(markdown, { disableParsingRawHTML: true, forceBlock: true }));
}
