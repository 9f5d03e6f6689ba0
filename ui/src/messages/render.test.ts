import { describe, expect, it } from 'vitest';
import { positionalSources, resolveHandle, splitCitations } from './citations';
import { importRecordOf, recordingsOf, stripSpecialFences } from '../core/fences';
import { renderItems } from './renderItems';
import { hasStepOpener, sectionIsDrawn, splitSteps, stepLayout } from './steps';
import { ThumbnailCache } from './thumbnailCache';
import type { ChatMessage, ContentBlock } from '../core/messageTypes';
import { isSafeHref } from '../widgets/links';
import { base64Bytes, formatBytes, mediaPill } from './format';
import { clockTime } from '../i18n/clockTime';
import { languageOfClass } from '../widgets/highlight';

const UUID = '0f8e6a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b';
const text = (t: string): ContentBlock => ({ type: 'text', text: t });
const use = (id: string, name = 'vireon_query'): ContentBlock => ({ type: 'tool_use', id, name, input: {} });
const result = (id: string, content: unknown = 'ok'): ContentBlock => ({ type: 'tool_result', tool_use_id: id, content });

describe('render items', () => {
  const later = [result('t1')];
  const cases: [string, ContentBlock[], ContentBlock[], unknown[]][] = [
    [
      'consecutive calls form one run with their later results',
      [use('t1'), use('t2')],
      later,
      [{ kind: 'toolRun', ids: ['t1', 't2'], results: [true, false] }],
    ],
    [
      'a text between calls splits the runs',
      [use('t1'), text('mid'), use('t2')],
      [],
      [{ kind: 'toolRun', ids: ['t1'], results: [false] }, { kind: 'text' }, { kind: 'toolRun', ids: ['t2'], results: [false] }],
    ],
    ['a matched result is no item', [result('t1')], [use('t1')], []],
    ['an unmatched result is an orphan', [result('zz')], [], [{ kind: 'orphanResult' }]],
    [
      'a text that is only a verdict fence is an import record',
      [text('```form-import-verdict\n{"outcome":"ok"}\n```')],
      [],
      [{ kind: 'importRecord', record: { outcome: 'ok' } }],
    ],
    ['a verdict fence with invalid JSON is hidden, leaving nothing', [text('```form-import-verdict\n{oops\n```')], [], []],
    [
      'recordings come before the rest of their text',
      [text(`Hier:\n\`\`\`chat-recording\n{"id":"${UUID}","name":"Band 1"}\n\`\`\``)],
      [],
      [
        { kind: 'recording', recording: { id: UUID, name: 'Band 1' } },
        { kind: 'text', text: 'Hier:' },
      ],
    ],
    ['a blank text is no item', [text('  \n ')], [], []],
    [
      'file refs and blocks with data go to the strip',
      [
        { type: 'file_refs', refs: [] },
        { type: 'image', source: { media_type: 'image/png', data: 'AA' } },
        { type: 'document', source: { media_type: 'application/pdf', data: 'AA' } },
      ],
      [],
      [],
    ],
    [
      'an image without data and other kinds are other items',
      [
        { type: 'image', source: { media_type: 'image/png' } },
        { type: 'knowledge_document', id: 'd' },
      ],
      [],
      [{ kind: 'other' }, { kind: 'other' }],
    ],
  ];
  it.each(cases)('%s', (_name, blocks, elsewhere, expected) => {
    const items = renderItems(blocks, [...blocks, ...elsewhere]).map((item) => {
      if (item.kind === 'toolRun') return { kind: item.kind, ids: item.tools.map((t) => t.id), results: item.tools.map((t) => !!t.result) };
      if (item.kind === 'text') return { kind: item.kind, text: item.text };
      if (item.kind === 'importRecord') return { kind: item.kind, record: item.record };
      if (item.kind === 'recording') return { kind: item.kind, recording: item.recording };
      return { kind: item.kind };
    });
    expect(items).toMatchObject(expected);
    expect(items).toHaveLength(expected.length);
  });
});

describe('special fences', () => {
  it.each([
    ['answer\n\n```form-import-answers\n{"a":1}\n```\n', 'answer'],
    ['a\n```form-import-declined\nx\n```\nb', 'a\nb'],
    ['keep\n```json\n{}\n```', 'keep\n```json\n{}\n```'],
    ['trailing  \n\n', 'trailing'],
  ])('%j shows as %j', (input, shown) => expect(stripSpecialFences(input)).toBe(shown));

  it.each([
    [`{"id":"${UUID}","name":"x"}`, 1],
    [`{"id":"${UUID.toUpperCase()}","name":"x"}`, 0],
    [`{"id":"${UUID}","name":""}`, 0],
    [`{"id":"${UUID}","name":"${'n'.repeat(256)}"}`, 0],
    [`{"id":"${UUID}","name":"x","extra":1}`, 0],
  ])('recording body %s counts %i', (body, count) => {
    expect(recordingsOf('```chat-recording\n' + body + '\n```')).toHaveLength(count);
  });

  it('an import record is only a whole-text fence', () => {
    expect(importRecordOf('x\n```form-import-verdict\n{}\n```')).toBeUndefined();
    expect(importRecordOf('```form-import-verdict\n[1]\n```')).toEqual([1]);
  });
});

const section = (documentId: string, title = documentId) => ({
  documentId,
  title,
  content: 'c',
  date: '2026-01-01',
  tags: [],
  entityName: null,
  attribute: null,
});
const search = (id: string, ...docs: string[]): ContentBlock[] => [
  { type: 'tool_use', id, name: 'knowledge_search', input: { query: 'q' } },
  result(id, JSON.stringify({ sections: docs.map((d) => section(d)) })),
];

describe('citations', () => {
  it.each([
    ['see [[kb:ABCDEF12]] and [2]', true, ['text', 'handle', 'text', 'number']],
    ['see [[kb:abcdef12]] and [2]', false, ['text', 'handle', 'text']],
    ['[[kb:abcdef1]] is no marker', true, ['text']],
    ['plain [3]', false, ['text']],
  ])('%j (numbers %s)', (input, numbers, kinds) => {
    const segments = splitCitations(input, numbers);
    expect(segments.map((s) => s.kind)).toEqual(kinds);
    expect(segments.map((s) => ('text' in s ? s.text : 'handle' in s ? `[[kb:${s.handle}]]` : s.raw)).join('')).toBe(input.replace('ABCDEF12', 'abcdef12'));
  });

  it.each([
    ['abcdef12', [[section('abcdef12-1111', 'A')]], 'A'],
    ['abcdef12', [[section('abcdef12-1111', 'first')], [section('abcdef12-1111', 'last')]], 'last'],
    ['abcdef12', [[section('abcdef12-1111'), section('abcdef12-2222')]], null],
    ['ABCDEF12', [[section('abcdef12-1111', 'A')]], 'A'],
    ['00000000', [[section('abcdef12-1111')]], null],
  ])('handle %s resolves to %s', (handle, searches, title) => {
    expect(resolveHandle(handle, searches)?.title ?? null).toBe(title);
  });

  it('positional sources are the last search within reach, up to the next search', () => {
    const m1: ChatMessage = { id: '1', role: 'assistant', content: search('s1', 'a') };
    const m2: ChatMessage = { id: '2', role: 'assistant', content: [text('answer [1]')] };
    const m3: ChatMessage = { id: '3', role: 'assistant', content: search('s2', 'b') };
    const m0: ChatMessage = { id: '0', role: 'user', content: [text('q')] };
    expect(positionalSources(m2, [m1, m2, m3]).map((s) => s.documentId)).toEqual(['a']);
    expect(positionalSources(m0, [m0, { id: 'x', role: 'assistant', content: search('s3', 'c') }]).map((s) => s.documentId)).toEqual([]);
    expect(positionalSources(m0, [m0, { id: 'x', role: 'assistant', content: [...search('s3', 'c')].reverse() }]).map((s) => s.documentId)).toEqual([]);
    expect(positionalSources(m2, []).map((s) => s.documentId)).toEqual([]);
    expect(positionalSources({ id: 'new', role: 'assistant', content: [] }, [m1, m3]).map((s) => s.documentId)).toEqual(['b']);
    // A merged turn (id of its first message) reaches the last search among its own blocks.
    const turn: ChatMessage = { id: '1', role: 'assistant', content: [...(m1.content as ContentBlock[]), ...(m3.content as ContentBlock[]), text('[1]')] };
    expect(positionalSources(turn, [m1, m3, { id: '4', role: 'assistant', content: [text('[1]')] }]).map((s) => s.documentId)).toEqual(['b']);
  });
});

describe('step sections', () => {
  it.each([
    ['<step title="Eins">a</step>', true],
    ['<step  title="Eins" >a</step>', true],
    ['<step title="">a</step>', false],
    ["<step title='x'>a</step>", false],
  ])('%j opens a step: %s', (input, opens) => expect(hasStepOpener([text(input)])).toBe(opens));

  it('splits plain pieces and steps, trimmed, empty pieces dropped', () => {
    expect(splitSteps('Vorab\n<step title="A"> eins </step>\n\n<step title="B">zwei</step> Ende ')).toEqual([
      { kind: 'plain', text: 'Vorab' },
      { kind: 'step', title: 'A', text: 'eins' },
      { kind: 'step', title: 'B', text: 'zwei' },
      { kind: 'plain', text: 'Ende' },
    ]);
  });

  it('a step collects later plain pieces and blocks until the next step', () => {
    const layout = stepLayout([
      text('lead <step title="A">a</step> after'),
      use('t1'),
      text('<step title="B">b</step>'),
      { type: 'knowledge_document', id: 'd' },
    ]);
    expect(layout.lead).toEqual([{ kind: 'text', text: 'lead' }]);
    expect(layout.sections.map((s) => [s.title, s.items.map((i) => (i.kind === 'text' ? i.text : i.block.type))])).toEqual([
      ['A', ['after', 'tool_use']],
      ['B', ['knowledge_document']],
    ]);
    expect(layout.sections.map(sectionIsDrawn)).toEqual([true, false]);
  });

  it('steps without following blocks draw no section', () => {
    expect(stepLayout([text('<step title="A">a</step><step title="B">b</step>')]).sections.filter(sectionIsDrawn)).toEqual([]);
  });
});

describe('thumbnail cache', () => {
  it('keeps the total length within its bound, dropping the least recently used first', () => {
    const cache = new ThumbnailCache(10);
    cache.set('a', 'xxxx');
    cache.set('b', 'xxxx');
    cache.get('a');
    cache.set('c', 'xxxx');
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
    expect(cache.size).toBe(8);
    cache.set('huge', 'x'.repeat(11));
    expect(cache.has('huge')).toBe(false);
    expect(cache.size).toBe(8);
    cache.set('a', 'xx');
    expect(cache.size).toBe(6);
  });

  it('the default bound is 24 MiB', () => {
    const cache = new ThumbnailCache();
    const mib = 'x'.repeat(1024 * 1024);
    for (let i = 0; i < 30; i += 1) cache.set(`k${i}`, mib);
    expect(cache.size).toBe(24 * 1024 * 1024);
    expect(cache.has('k5')).toBe(false);
    expect(cache.has('k6')).toBe(true);
  });

  it('concurrent requests for one key share one drawing', async () => {
    const cache = new ThumbnailCache();
    let draws = 0;
    const draw = () => new Promise<string>((resolve) => setTimeout(() => resolve(`url${++draws}`), 1));
    const [a, b] = await Promise.all([cache.obtain('k', draw), cache.obtain('k', draw)]);
    expect([a, b, draws]).toEqual(['url1', 'url1', 1]);
    expect(await cache.obtain('k', draw)).toBe('url1');
  });
});

describe('formats and links', () => {
  it.each([
    [1023, '1,023 B', '1.023 B'],
    [1024, '1.0 KB', '1,0 KB'],
    [10 * 1024, '10 KB', '10 KB'],
    [5.25 * 1024 * 1024, '5.3 MB', '5,3 MB'],
    [3 * 1024 ** 3, '3.0 GB', '3,0 GB'],
  ])('%i bytes read %s in English and %s in German', (bytes, english, german) => {
    expect(formatBytes(bytes, 'en')).toBe(english);
    expect(formatBytes(bytes, 'de')).toBe(german);
  });

  it('sizes, pills, clock', () => {
    expect(base64Bytes('QUJD')).toBe(3);
    expect(base64Bytes('QUI=')).toBe(2);
    expect(mediaPill('application/pdf')).toBe('PDF');
    expect(mediaPill('image/svg+xml')).toBe('SVG');
    expect(mediaPill('application/vnd.openxmlformats-officedocument.wordprocessingml.document')).toBe('DOCUMENT');
    expect(clockTime(new Date(2026, 0, 1, 0, 5).toISOString(), 'en')).toBe('12:05 AM');
    expect(clockTime(new Date(2026, 0, 1, 13, 7).toISOString(), 'en')).toBe('1:07 PM');
    expect(clockTime(new Date(2026, 0, 1, 0, 5).toISOString(), 'de')).toBe('00:05');
    expect(clockTime(new Date(2026, 0, 1, 13, 7).toISOString(), 'de')).toBe('13:07');
  });

  it.each([
    ['https://example.org', true],
    ['http://example.org/a', true],
    ['mailto:a@example.org', true],
    ['javascript:alert(1)', false],
    [' JAVASCRIPT:alert(1)', false],
    ['java\tscript:alert(1)', false],
    ['data:text/html,x', false],
    ['/relative', false],
  ])('link %j allowed: %s', (href, ok) => expect(isSafeHref(href)).toBe(ok));

  it.each([
    ['lang-sh', 'bash'],
    ['language-tsx', 'typescript'],
    ['lang-html', 'xml'],
    ['lang-yml', 'yaml'],
    ['lang-rust', null],
    ['', null],
  ])('class %j colours as %s', (cls, lang) => expect(languageOfClass(cls)).toBe(lang));
});
