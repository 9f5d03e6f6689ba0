import { afterEach, describe, expect, it } from 'vitest';
import { scriptedBridge } from '../testing/testBridge';
import { applyTagsAndSharing, ChatDocumentSave, type SaveStep } from './SaveToKnowledgeDialog';

afterEach(() => {
  delete window.__CORVELLA__;
});

const fails = () => {
  throw JSON.stringify({ code: 'DOCUMENT_HTTP', message: 'no', details: null, status: 500 });
};

describe('tags and visibility of a document saved from a chat', () => {
  it.each([
    ['no tags, private', [], false, {}, true, []],
    ['tags and shared', ['a', 'b'], true, {}, true, ['knowledge_update_document', 'knowledge_update_sharing']],
    ['tags fail, sharing still tried', ['a'], true, { knowledge_update_document: fails }, false, ['knowledge_update_document', 'knowledge_update_sharing']],
    ['sharing fails', [], true, { knowledge_update_sharing: fails }, false, ['knowledge_update_sharing']],
  ])('%s', async (_, tags, shared, overrides, ok, names) => {
    const bridge = scriptedBridge({ knowledge_update_document: { id: 'd' }, knowledge_update_sharing: null, ...overrides });
    await expect(applyTagsAndSharing('d', tags, shared)).resolves.toBe(ok);
    expect(bridge.names()).toEqual(names);
    if (tags.length) expect(bridge.calls[0].args).toEqual({ documentId: 'd', tags });
  });
});

describe('saving a chat document again after a step failed', () => {
  // Which commands fail on the first attempt; what the first attempt reports; the commands of the second.
  const cases: [string, string[], SaveStep[], string[]][] = [
    ['tags failed: only the tags again', ['knowledge_update_document'], ['tags'], ['knowledge_update_document']],
    ['sharing failed: only the sharing again', ['knowledge_update_sharing'], ['sharing'], ['knowledge_update_sharing']],
    [
      'both failed: both again',
      ['knowledge_update_document', 'knowledge_update_sharing'],
      ['tags', 'sharing'],
      ['knowledge_update_document', 'knowledge_update_sharing'],
    ],
    [
      'the creation failed: created on the second attempt',
      ['knowledge_create_document'],
      ['create'],
      ['knowledge_create_document', 'knowledge_update_document', 'knowledge_update_sharing'],
    ],
  ];
  it.each(cases)('%s, never a second document', async (_name, failing, firstFailed, second) => {
    const down = new Set(failing);
    const answer = (name: string, value: unknown) => () => {
      if (down.has(name)) fails();
      return value;
    };
    const bridge = scriptedBridge({
      knowledge_create_document: answer('knowledge_create_document', 'doc-1'),
      knowledge_update_document: answer('knowledge_update_document', { id: 'doc-1' }),
      knowledge_update_sharing: answer('knowledge_update_sharing', null),
    });
    const save = new ChatDocumentSave();
    const input = { title: 'Plan', organizationId: 'org', content: '<p>a</p>', tags: ['a'], shared: true };
    const first = await save.run(input);
    expect(first.failed).toEqual(firstFailed);
    expect(first.created).toBe(!failing.includes('knowledge_create_document'));
    down.clear();
    const before = bridge.calls.length;
    const again = await save.run(input);
    expect(again.failed).toEqual([]);
    expect(again.document).toEqual({ id: 'doc-1', title: 'Plan' });
    expect(again.created).toBe(failing.includes('knowledge_create_document'));
    expect(bridge.names().slice(before)).toEqual(second);
    expect(bridge.names().filter((n) => n === 'knowledge_create_document').length).toBe(failing.includes('knowledge_create_document') ? 2 : 1);
    expect(await save.run(input)).toMatchObject({ created: false, failed: [] });
    expect(bridge.names().length).toBe(before + second.length);
  });
});
