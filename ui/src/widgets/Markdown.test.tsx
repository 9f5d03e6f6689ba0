import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { markdownBlocks, markerPlaceholder, parseMarkdown } from './Markdown';

const samples: Record<string, string> = {
  paragraphs: 'Erster Absatz mit **fett**.\n\nZweiter Absatz\nmit zwei Zeilen.\n\n\nDritter.',
  'loose ordered list': '1. eins\n\n2. zwei\n\n3. drei\n\nDanach ein Absatz.',
  'list with indented continuation': '- Punkt\n\n  weiter im Punkt\n- nächster\n  - tiefer\n\nText',
  'fence with blank lines': 'Vorher\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\nGleich danach.\n\nUnd mehr.',
  'tilde fence and longer marker': '~~~\n```\nnicht zu\n~~~\n\n````\ncode\n````\n\nEnde',
  'unclosed fence': 'Text\n\n```python\ndef f():\n\n    return 1\n',
  'marker mid-line in a fence': '```\nsiehe ``` hier\n\nnoch\n```\n\nText',
  blockquote: '> Zitat eins\n>\n> Zitat zwei\n\n> neues Zitat\n\nText',
  table: '| A | B |\n| - | - |\n| 1 | 2 |\n\nUnter der Tabelle.',
  headings: '# Titel\n\nText\n\nUnterteil\n---\n\n## Zwei\nText direkt',
  'indented code': 'Absatz\n\n    code eins\n\n    code zwei\n\nAbsatz',
  'rule and emphasis': 'a\n\n---\n\n*b*\n\n***\n\n_c_',
  'reference link': 'Siehe [Handbuch][h].\n\n[h]: https://example.test/h\n\nEnde',
  footnote: 'Text[^1].\n\n[^1]: Die Fußnote.\n\nMehr',
  citations: `Laut ${markerPlaceholder(0)} gilt das.\n\nUnd ${markerPlaceholder(1)}.`,
};

const html = (node: React.ReactNode) => renderToStaticMarkup(<div>{node}</div>);
const marker = (i: number) => <b data-m={i} />;
const whole = (text: string) => html(parseMarkdown(text, marker));
const split = (text: string) => html(markdownBlocks(text).map((block, i, all) => parseMarkdown(block, marker, undefined, i < all.length - 1)));

describe('Markdown blocks', () => {
  it.each(Object.entries(samples))('%s: the blocks draw what the whole text draws, at every length while it streams', (_, text) => {
    for (let n = 1; n <= text.length; n++) expect(split(text.slice(0, n)), text.slice(0, n)).toBe(whole(text.slice(0, n)));
  });

  it.each([
    ['paragraphs', 3],
    ['loose ordered list', 2],
    ['fence with blank lines', 4],
    ['unclosed fence', 2],
    ['marker mid-line in a fence', 1],
    ['reference link', 1],
    ['footnote', 1],
  ])('%s: split into %i blocks', (name, count) => {
    expect(markdownBlocks(samples[name])).toHaveLength(count);
  });

  it('a growing answer keeps its settled blocks as they were', () => {
    const text = samples['fence with blank lines'] + '\n\nNoch ein Absatz, der gerade entsteht';
    for (let n = 1; n < text.length; n++) {
      const now = markdownBlocks(text.slice(0, n));
      const later = markdownBlocks(text.slice(0, n + 1));
      // All but the open block stay; a grown prefix never re-splits what was settled.
      expect(later.slice(0, now.length - 1)).toEqual(now.slice(0, -1));
    }
  });
});
