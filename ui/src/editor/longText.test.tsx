import { describe, expect, it } from 'vitest';
import { cleanHtml, cleanLongHtml, HtmlTooLongError, isTooLongToSave, MAX_HTML_LENGTH } from './cleanHtml';

// Paragraphs of one word each, `length` characters in all (the last word fills up).
function paragraphs(length: number, extra = ''): string {
  const one = '<p>word</p>';
  const count = Math.floor((length - extra.length) / one.length) - 1;
  const body = one.repeat(count) + extra;
  const rest = length - body.length - '<p></p>'.length;
  return body + `<p>${'w'.repeat(rest)}</p>`;
}

const words = (html: string) => (html.match(/word/g) ?? []).length;

describe('a text at and over the cleaning limit', () => {
  const hostile = '<p class="fixed inset-0 z-[10000] bg-white">cover</p><script>alert(1)</script><p><a href="#/organizations">go</a></p>';
  const cases: [string, number][] = [
    ['150,000 characters', MAX_HTML_LENGTH],
    ['150,001 characters', MAX_HTML_LENGTH + 1],
    ['twice the limit', 2 * MAX_HTML_LENGTH],
  ];
  it.each(cases)('%s are shown cleaned, every word kept', (_name, length) => {
    const html = paragraphs(length, hostile);
    expect(html.length).toBe(length);
    expect(isTooLongToSave(html)).toBe(length > MAX_HTML_LENGTH);
    if (length > MAX_HTML_LENGTH) expect(() => cleanHtml(html, 'document')).toThrow(HtmlTooLongError);
    const shown = cleanLongHtml(html, 'document');
    expect(words(shown)).toBe(words(html));
    expect(shown).toContain('<p>cover</p>');
    expect(shown).toContain('<p><a>go</a></p>');
    expect(shown).not.toMatch(/class=|<script|alert|href/);
  });

  it('shows a single block over the limit as its text', () => {
    const html = `<p class="fixed">${'a &lt; <strong>b</strong> '.repeat(8_000)}</p>`;
    expect(html.length).toBeGreaterThan(MAX_HTML_LENGTH);
    const shown = cleanLongHtml(html, 'note');
    expect(shown.startsWith('<p>a &lt; b a &lt; b')).toBe(true);
    expect(shown).not.toMatch(/class|strong/);
    expect((shown.match(/a &lt; b/g) ?? []).length).toBe(8_000);
  });

  it('takes a text that grew past the limit when it was cleaned', () => {
    const stored = '<td><p>x'.repeat(Math.floor(MAX_HTML_LENGTH / 8));
    expect(stored.length).toBeLessThanOrEqual(MAX_HTML_LENGTH);
    const once = cleanHtml(stored, 'document');
    expect(once.length).toBeGreaterThan(2 * MAX_HTML_LENGTH);
    expect(() => cleanHtml(once, 'document')).toThrow(HtmlTooLongError);
    const again = cleanLongHtml(once, 'document');
    expect((again.match(/x/g) ?? []).length).toBe((once.match(/x/g) ?? []).length);
  });
});
