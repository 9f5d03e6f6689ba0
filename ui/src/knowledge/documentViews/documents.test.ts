import { beforeAll, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../i18n/texts';
import { Autosaver } from '../autosave/autosaver';
import { AutosaveError } from '../autosave/errors';
import { CopyKeeper } from './copyOnStop';
import { DocumentEditSession, requestOver } from './editSession';
import { readLoadedDocument, viewMode, type DocumentFields } from './loaded';
import { isReadOnlyForEditor } from './lossy';
import { partialHtml } from './generation';
import { MAX_TAGS, withTag as addTag } from '../../files/TagEditor';
import { documentLink, hasDownload, stepOfKey } from './DocumentActions';
import { documentsRequest, type Invoke, type RequestOptions } from './transport';

beforeAll(() => setLocale('en'));

const ID = '3f2b8c1e-7a4d-4e9b-9c2a-1d5e6f708192';
const VID = 'A1B2C3D4-0000-4000-8000-00000000000A';
const WORKING = 'b1b2c3d4-0000-4000-8000-00000000000b';

interface Call {
  name: string;
  args?: Record<string, unknown>;
}

// A native side that records the commands and answers from a table.
function nativeSide(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Call[] = [];
  const call = (async (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    const answer = answers[name];
    return answer ? answer(args ?? {}) : null;
  }) as Invoke;
  return { calls, call };
}

describe('the documents router', () => {
  const routed: [string, string, RequestOptions, string, Record<string, unknown>][] = [
    ['read', `/api/knowledge/documents/${ID}`, {}, 'documents_read', { id: ID }],
    ['edit read', `/api/knowledge/documents/${ID}/edit?versionId=${VID}`, { method: 'GET' }, 'documents_edit_read', { id: ID, versionId: VID }],
    ['edit start', `/api/knowledge/documents/${ID}/edit`, { method: 'POST', body: { a: 1 } }, 'documents_edit_start', { id: ID, body: { a: 1 } }],
    [
      'edit save, body as JSON text',
      `/api/knowledge/documents/${ID}/edit`,
      { method: 'PATCH', body: '{"a":1}' },
      'documents_edit_save',
      { id: ID, body: { a: 1 } },
    ],
    ['create', '/api/knowledge/documents', { method: 'POST', body: { t: 'x' } }, 'documents_create', { body: { t: 'x' } }],
  ];
  it.each(routed)('sends %s', async (_name, path, options, command, args) => {
    const native = nativeSide();
    await documentsRequest(path, options, native.call);
    expect(native.calls).toEqual([{ name: command, args }]);
  });

  const refused: [string, string, RequestOptions | Record<string, unknown>][] = [
    ['read-with-body', `/api/knowledge/documents/${ID}`, { method: 'GET', body: {} }],
    ['no-body', `/api/knowledge/documents/${ID}/edit`, { method: 'PATCH' }],
    ['no-body', '/api/knowledge/documents', { method: 'POST', body: null }],
    ['not-a-json-object', `/api/knowledge/documents/${ID}/edit`, { method: 'POST', body: '[1]' }],
    ['not-a-json-object', '/api/knowledge/documents', { method: 'POST', body: 'not json' }],
    ['unsupported-options', `/api/knowledge/documents/${ID}`, { method: 'GET', headers: {} }],
    ['no-route', '/api/knowledge/documents/not-a-uuid', {}],
    ['no-route', `/api/knowledge/documents/${ID}`, { method: 'DELETE', body: {} }],
    ['no-route', `/api/knowledge/documents/${ID}/edit?versionId=x`, {}],
  ];
  it.each(refused)('refuses %s before sending (%s)', async (reason, path, options) => {
    const native = nativeSide({ documents_refused: () => Promise.reject(new Error('ignored')) });
    const error = await documentsRequest(path, options as RequestOptions, native.call).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AutosaveError);
    expect((error as AutosaveError).kind).toBe('refused');
    expect(native.calls).toEqual([{ name: 'documents_refused', args: { reason } }]);
  });

  it('classifies a command failure', async () => {
    const call = (async () => Promise.reject(JSON.stringify({ code: 'DOCUMENT_HTTP', message: 'conflict', status: 409 }))) as Invoke;
    const error = (await documentsRequest(`/api/knowledge/documents/${ID}`, {}, call).catch((e: unknown) => e)) as AutosaveError;
    expect(error.kind).toBe('conflict');
  });
});

const EMPTY: DocumentFields = { title: '', content: '', tags: '[]' };
const PAUSES = { title: 2000, content: 2000, tags: 2000 } as const;

describe('the edit session', () => {
  it('starts one session on the first edit, then patches with the revision counted in the working version', async () => {
    vi.useFakeTimers();
    try {
      const native = nativeSide({
        documents_edit_start: () => ({ versionId: WORKING, revision: 1, updatedAt: '2026-01-01T00:00:00Z' }),
        documents_edit_save: (args) => ({
          revision: ((args.body as { expectedRevision: number }).expectedRevision ?? 0) + 1,
          updatedAt: '2026-01-01T00:00:01Z',
        }),
      });
      const session = new DocumentEditSession({ documentId: ID, base: { versionId: VID, revision: 7 }, request: requestOver(native.call) });
      const saver = new Autosaver<DocumentFields>({
        port: session,
        initial: { fields: { title: 'T', content: '<p>a</p>', tags: '["x"]' }, revision: 7 },
        empty: EMPTY,
        debounceMs: PAUSES,
        isEmpty: () => false,
      });
      saver.set('title', 'T2');
      await vi.runAllTimersAsync();
      saver.set('tags', '["x","y"]');
      await vi.runAllTimersAsync();
      expect(native.calls.map((c) => c.name)).toEqual(['documents_edit_start', 'documents_edit_save', 'documents_edit_save']);
      expect(native.calls[0].args).toEqual({ id: ID, body: { expectedVersionId: VID, expectedRevision: 7 } });
      expect(native.calls[1].args).toEqual({ id: ID, body: { versionId: WORKING, expectedRevision: 1, title: 'T2' } });
      expect(native.calls[2].args).toEqual({ id: ID, body: { versionId: WORKING, expectedRevision: 2, tags: ['x', 'y'] } });
      expect(saver.state.revision).toBe(9);
      saver.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('writes the fields against revision 1 when the create had landed already', async () => {
    const native = nativeSide({
      documents_create: () => ({ document: { id: ID, versionId: WORKING, updatedAt: '2026-01-01T00:00:00Z' }, alreadyCreated: true }),
      documents_edit_save: () => ({ revision: 2, updatedAt: '2026-01-01T00:00:02Z' }),
    });
    const created = vi.fn();
    const session = new DocumentEditSession({
      documentId: null,
      base: null,
      newId: ID,
      organizationId: () => 'org',
      request: requestOver(native.call),
      onCreated: created,
    });
    const answer = await session.create!({ title: 'A', content: '<p>b</p>', tags: '["t"]' });
    expect(native.calls[0].args).toEqual({
      body: { document_id: ID, title: 'A', content: '<p>b</p>', tags: ['t'], content_format: 'html', is_shared: false, organization_id: 'org' },
    });
    expect(native.calls[1]).toEqual({
      name: 'documents_edit_save',
      args: { id: ID, body: { versionId: WORKING, expectedRevision: 1, title: 'A', content: '<p>b</p>', tags: ['t'] } },
    });
    expect(answer.revision).toBe(2);
    expect(created).toHaveBeenCalledWith(ID);
    expect(session.create).toBeUndefined();
  });

  it('counts a fresh create as revision 1 and reads the working version with the offset', async () => {
    const native = nativeSide({
      documents_create: () => ({ document: { id: ID, versionId: WORKING, updatedAt: '2026-01-01T00:00:00Z' }, alreadyCreated: false }),
      documents_edit_read: () => ({ title: 'A', content: '', tags: ['t'], revision: 1 }),
    });
    const session = new DocumentEditSession({ documentId: null, base: null, newId: ID, request: requestOver(native.call) });
    expect(await session.get()).toBeNull();
    expect((await session.create!(EMPTY)).revision).toBe(1);
    expect(await session.get()).toEqual({ title: 'A', content: '', tags: '["t"]', revision: 1, updatedAt: '2026-01-01T00:00:00Z' });
  });

  it('refuses a save before the document exists', async () => {
    const session = new DocumentEditSession({ documentId: null, base: null, request: requestOver(nativeSide().call) });
    await expect(session.update({ expectedRevision: 1, fields: { title: 'x' } })).rejects.toThrow('document-save-client: a save before the document exists');
  });
});

// The web platform's answer as documents_read hands it on.
const answer = (over: Record<string, unknown> = {}) => ({
  document: {
    id: ID,
    versionId: VID,
    revision: 3,
    title: 'T',
    content: '<p>a</p>',
    content_format: 'html',
    tags: ['x'],
    fileType: null,
    capabilities: { canEdit: true, canShare: true, canDelete: true },
    ...over,
  },
});

describe('the loaded document', () => {
  const modes: [string, Record<string, unknown>, string][] = [
    ['a PDF', { fileType: 'PDF' }, 'file'],
    ['a Word file', { fileType: 'docx', capabilities: { canEdit: false } }, 'file'],
    ['no right to edit', { capabilities: { canEdit: false } }, 'read'],
    ['a right that is not exactly true', { capabilities: { canEdit: 'true' } }, 'read'],
    ['an unknown format', { content_format: 'text' }, 'read'],
    ['HTML', {}, 'edit'],
    ['Markdown', { content_format: 'markdown' }, 'edit'],
  ];
  it.each(modes)('%s opens in mode %s', (_name, over, mode) => {
    const doc = readLoadedDocument(answer(over));
    expect(doc && viewMode(doc).mode).toBe(mode);
  });

  it('gives the edit mode its source and published version', () => {
    expect(viewMode(readLoadedDocument(answer())!)).toEqual({
      mode: 'edit',
      source: { kind: 'existing', format: 'html', fields: { title: 'T', content: '<p>a</p>', tags: '["x"]' }, revision: 3 },
      versionId: VID,
    });
  });

  it('reads the details, the original file and the sharing of the answer', () => {
    const doc = readLoadedDocument(
      answer({
        updatedAt: '2026-01-02T10:00:00Z',
        createdByEmail: 'anna@example.test',
        sourceSessionId: 's1',
        originalFileUrl: 'https://storage.test/a.pdf',
        sharedWithUsers: ['u2'],
      }),
    )!;
    expect(doc.details).toEqual({ updatedAt: '2026-01-02T10:00:00Z', author: 'anna@example.test', isShared: true, sourceSessionId: 's1' });
    expect(doc.fileUrl).toBe('https://storage.test/a.pdf');
    expect(readLoadedDocument(answer({ createdByName: 'Anna Berg', createdByEmail: 'anna@example.test' }))!.details.author).toBe('Anna Berg');
  });

  it.each([0, 1.5, '2', null])('counts revision %s as a failed load', (revision) => {
    expect(readLoadedDocument(answer({ revision }))).toBeNull();
  });
});

describe('the lossy check', () => {
  const cases: [string, string, string, boolean][] = [
    ['plain paragraphs', '<p>a <strong>b</strong></p><ul><li><p>c</p></li></ul>', 'html', false],
    ['a table the editor keeps', '<table><tbody><tr><td colwidth="40"><p>c</p></td></tr></tbody></table>', 'html', false],
    ['a cell width', '<table><tbody><tr><td style="width: 120px"><p>c</p></td></tr></tbody></table>', 'html', true],
    ['a colour outside the palette', '<p><span style="color: #123456">red</span></p>', 'html', true],
    ['a link target', '<p><a href="javascript:alert(1)">x</a></p>', 'html', true],
    ['an image without a kept file', '<p>a</p><img src="https://img.test/a.png">', 'html', true],
    ['a Markdown document', '# a', 'markdown', true],
  ];
  it.each(cases)('%s', (_name, content, format, readOnly) => {
    expect(isReadOnlyForEditor(content, format)).toBe(readOnly);
  });
});

describe('the copy on stop', () => {
  it('retries after 1, 2 and 4 s with one id, then waits for a flush', async () => {
    vi.useFakeTimers();
    try {
      const ids: unknown[] = [];
      let failing = 4;
      const request = (async (_path: string, options?: RequestOptions) => {
        ids.push((options?.body as { document_id: string }).document_id);
        if (failing-- > 0) throw new AutosaveError('network');
        return { document: { id: (options?.body as { document_id: string }).document_id } };
      }) as never;
      const states: string[] = [];
      const keeper = new CopyKeeper({ request, organizationId: () => 'org', newId: () => ID, random: () => 0, onState: (s) => states.push(s.status) });
      await keeper.start({ title: ' ', content: '', tags: '[]' });
      for (const ms of [999, 1, 1999, 1, 3999, 1]) await vi.advanceTimersByTimeAsync(ms);
      expect(ids).toHaveLength(4);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(ids).toHaveLength(4);
      expect(await keeper.save()).toBe(true);
      expect(new Set(ids)).toEqual(new Set([ID]));
      expect(keeper.current).toEqual({ status: 'saved', id: ID, title: 'Untitled — my changes' });
      expect(await keeper.start({ title: 'other', content: '', tags: '[]' })).toBe(true);
      expect(ids).toHaveLength(5);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('offering a saved conflict copy', () => {
  // How many first attempts fail, and how the copy is finally saved.
  const cases: [string, number, 'retry' | 'flush', number][] = [
    ['saved at once', 0, 'retry', 0],
    ['saved on the first retry', 1, 'retry', 1_000],
    ['saved on the last retry', 3, 'retry', 7_000],
    ['saved by a later flush after the retries gave up', 4, 'flush', 60_000],
  ];
  it.each(cases)('%s is offered once', async (_name, failures, how, wait) => {
    vi.useFakeTimers();
    try {
      let failing = failures;
      const request = (async (_path: string, options?: RequestOptions) => {
        if (failing-- > 0) throw new AutosaveError('network');
        return { document: { id: (options?.body as { document_id: string }).document_id } };
      }) as never;
      const offered: { id: string; title: string }[] = [];
      const keeper = new CopyKeeper({ request, organizationId: () => 'org', newId: () => ID, random: () => 0, onSaved: (copy) => offered.push(copy) });
      await keeper.start({ title: 'Plan', content: '<p>mine</p>', tags: '[]' });
      await vi.advanceTimersByTimeAsync(wait);
      if (how === 'flush') {
        expect(offered).toEqual([]);
        expect(await keeper.save()).toBe(true);
      }
      await keeper.save();
      await keeper.start({ title: 'again', content: '', tags: '[]' });
      expect(offered).toEqual([{ id: ID, title: 'Plan — my changes' }]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the text an AI is writing', () => {
  const cases: [string, string, (md: string) => string, string][] = [
    ['a whole text in one fence is unwrapped', '```markdown\n# Titel\n```', (md) => `<h1>${md.replace('# ', '')}</h1>`, '<h1>Titel</h1>'],
    ['single line breaks stay breaks', 'a\nb', (md) => `<p>${md.replace('  \n', '<br />')}</p>`, '<p>a<br />b</p>'],
    [
      'a failed conversion shows one paragraph',
      'a <b>',
      () => {
        throw new Error('no');
      },
      '<p>a &lt;b&gt;</p>',
    ],
    ['an empty conversion shows one paragraph', 'text', () => '', '<p>text</p>'],
    ['the result is cleaned', 'x', () => '<p onclick="x()">x</p><script>1</script>', '<p>x</p>'],
  ];
  it.each(cases)('%s', (_name, markdown, convert, html) => {
    expect(partialHtml(markdown, convert)).toBe(html);
  });

  // A colleague's Markdown document: GitHub-flavoured, converted by the real renderer.
  const document =
    '# Hygieneplan\n\nFlächendesinfektion täglich.\n\n- Böden\n- Türgriffe\n\n| Bereich | Mittel |\n|---|---|\n| Praxis | Alkohol |\n| Labor | <b>Chlor</b> |';
  const shapes: [string, string][] = [
    ['h1', 'Hygieneplan'],
    ['p', 'Flächendesinfektion täglich.'],
    ['ul li', 'Böden'],
    ['table th', 'Bereich'],
    ['table td', 'Alkohol'],
  ];
  it.each(shapes)('a Markdown document shows %s "%s"', (selector, text) => {
    const host = window.document.createElement('div');
    host.innerHTML = partialHtml(document);
    expect([...host.querySelectorAll(selector)].map((e) => e.textContent?.trim())).toContain(text);
    expect(host.querySelector('b')).toBeNull();
  });
});

describe('adding a tag', () => {
  const full = Array.from({ length: MAX_TAGS }, (_, i) => `t${i}`);
  const cases: [string, string[], string, string[]][] = [
    ['a new one, trimmed', ['a'], '  b ', ['a', 'b']],
    ['not a blank one', ['a'], '   ', ['a']],
    ['not one that exists', ['a'], 'a', ['a']],
    ['not beyond the limit', full, 'x', full],
  ];
  it.each(cases)('%s', (_name, tags, typed, after) => {
    expect(addTag(tags, typed)).toEqual(after);
  });
});

describe('the actions row', () => {
  const field = document.createElement('input');
  const cases: [string, Record<string, unknown>, -1 | 1 | null][] = [
    ['Left steps back', { key: 'ArrowLeft' }, -1],
    ['Right steps on', { key: 'ArrowRight' }, 1],
    ['not with a modifier', { key: 'ArrowRight', altKey: true }, null],
    ['not in a text field', { key: 'ArrowLeft', target: field }, null],
  ];
  it.each(cases)('%s', (_name, event, step) => {
    expect(stepOfKey({ altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, target: document.body, ...event } as never)).toBe(step);
  });

  it.each([
    ['a PDF with its original', { fileType: 'PDF', fileUrl: 'https://storage.test/a.pdf' }, true],
    ['a Word file without its original', { fileType: 'docx', fileUrl: null }, false],
    ['an HTML document', { fileType: null, fileUrl: null }, true],
    ['a document of another format', { fileType: 'txt', fileUrl: null }, true],
  ])('download offered for %s: %s', (_name, doc, offered) => {
    expect(hasDownload(doc)).toBe(offered);
  });

  it('links the page, or the current address with the document docked', () => {
    expect(documentLink('https://web.test/', ID, null)).toBe(`https://web.test/documents/${ID}`);
    expect(documentLink('https://web.test', ID, { pathname: '/knowledge', search: '?type=documents' })).toBe(
      `https://web.test/knowledge?type=documents&doc=${ID}`,
    );
  });
});
