import { afterEach, describe, expect, it } from 'vitest';
import { scriptedBridge } from '../app/testBridge';
import { applyTagsAndSharing } from './SaveToKnowledgeDialog';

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
