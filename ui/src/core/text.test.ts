import { describe, expect, it } from 'vitest';
import { isKnowledgeSaveResult, previewText } from './text';

describe('previewText', () => {
  it.each([
    ['<p>Hello</p><p>World</p>', 'Hello World'],
    ['<H2>Title</H2>text', 'Title text'],
    ['a <b>bold</b>   word\n\nnext', 'a bold word next'],
    ['Tom &amp; Jerry &lt;3 &quot;x&quot; &#39;y&#39;', 'Tom & Jerry <3 "x" \'y\''],
    ['', ''],
  ])('%j gives %j', (html, text) => expect(previewText(html)).toBe(text));

  it('cuts a long text without spaces hard and one with a late space at that space', () => {
    expect(previewText('x'.repeat(300))).toBe('x'.repeat(200) + '...');
    const words = 'word '.repeat(60); // spaces every 5 characters
    expect(previewText(words)).toBe('word '.repeat(40).trimEnd() + '...');
    expect(previewText(`${'a'.repeat(50)} ${'b'.repeat(200)}`)).toBe(`${'a'.repeat(50)} ${'b'.repeat(149)}...`);
    expect(previewText('abcdef ghij', 8)).toBe('abcdef...');
  });
});

describe('isKnowledgeSaveResult', () => {
  const good = {
    id: 'd1',
    title: 'T',
    chunks: 3,
    message: 'saved',
    tags: [],
    sharedWithRoles: ['admin'],
    sharedWithUsers: [],
    organizationId: 'o1',
  };
  it('accepts the full record and refuses one with any field missing or of the wrong kind', () => {
    expect(isKnowledgeSaveResult(good)).toBe(true);
    for (const key of Object.keys(good)) {
      const { [key]: _dropped, ...rest } = good as Record<string, unknown>;
      expect(isKnowledgeSaveResult(rest), key).toBe(false);
    }
    expect(isKnowledgeSaveResult({ ...good, chunks: '3' })).toBe(false);
    expect(isKnowledgeSaveResult(null)).toBe(false);
    expect(isKnowledgeSaveResult('x')).toBe(false);
  });
});
