import { describe, expect, it } from 'vitest';
import { positionalSources, searchSectionsIn } from './citations';
import { bubbleLookup, conversationIndex, sameIndexContent, stableLookup, standaloneLookup } from './conversationIndex';
import { resultFor, toolUseIds } from './renderItems';
import { allBlocksOf, blocksOf, type ChatMessage, type ContentBlock } from '../core/messageTypes';

const text = (t: string): ContentBlock => ({ type: 'text', text: t });
const call = (id: string, name = 'vireon_query'): ContentBlock => ({ type: 'tool_use', id, name, input: {} });
const result = (id: string, content: unknown = 'ok'): ContentBlock => ({ type: 'tool_result', tool_use_id: id, content });
const section = (documentId: string) => ({ documentId, title: documentId, content: 'c', date: '2026-01-01', tags: [], entityName: null, attribute: null });
const searchCall = (id: string) => call(id, 'knowledge_search');
const searchResult = (id: string, ...docs: string[]) => result(id, JSON.stringify({ sections: docs.map(section) }));
const msg = (id: string, role: string, ...content: ContentBlock[]): ChatMessage => ({ id, role, content });

// Chats with calls and results in other messages, searches before, inside and after a message, a
// search without a usable result, a repeated result and a result whose call is missing.
const chats: Record<string, ChatMessage[]> = {
  plain: [msg('1', 'user', text('Frage')), msg('2', 'assistant', text('Antwort'))],
  tools: [
    msg('1', 'user', text('Wie viele?')),
    msg('2', 'assistant', call('t1'), call('t2')),
    msg('3', 'user', result('t1', 'eins'), result('t1', 'zweimal')),
    msg('4', 'user', result('gone', 'ohne Aufruf')),
    msg('5', 'assistant', text('Fertig')),
  ],
  searches: [
    msg('1', 'assistant', searchCall('s1')),
    msg('2', 'user', searchResult('s1', 'a')),
    msg('3', 'assistant', text('answer [1]')),
    msg('4', 'assistant', searchCall('s2'), text('[1]')),
    msg('5', 'user', searchResult('s2', 'b', 'c')),
    msg('6', 'assistant', searchCall('s3')),
    msg('7', 'user', result('s3', 'kein JSON')),
    msg('8', 'assistant', text('[2]')),
    msg('9', 'assistant', searchCall('s4')),
    msg('10', 'user', searchResult('s4', 'd')),
  ],
};

// What the bubble computed for itself before: results and calls among all blocks, the searches of the
// whole chat and the positional sources of its reach.
function reference(message: ChatMessage, all: readonly ChatMessage[]) {
  const blocks = blocksOf(message);
  const listed = all.some((m) => m.id === message.id);
  const allBlocks = listed ? allBlocksOf(all) : [...allBlocksOf(all), ...blocks];
  const calls = toolUseIds(allBlocks);
  return {
    results: blocks.filter((b) => b.type === 'tool_use').map((b) => resultFor(String(b.id ?? ''), allBlocks) ?? null),
    calls: blocks.filter((b) => b.type === 'tool_result').map((b) => calls.has(String(b.tool_use_id ?? ''))),
    searches: searchSectionsIn(allBlocks, allBlocks),
    positional: positionalSources(message, all),
  };
}

function seen(message: ChatMessage, lookup: ReturnType<typeof bubbleLookup>) {
  const blocks = blocksOf(message);
  return {
    results: blocks.filter((b) => b.type === 'tool_use').map((b) => lookup.results.get(String(b.id ?? '')) ?? null),
    calls: blocks.filter((b) => b.type === 'tool_result').map((b) => lookup.calls.has(String(b.tool_use_id ?? ''))),
    searches: lookup.sources.searches,
    positional: lookup.sources.positional,
  };
}

describe('conversation index', () => {
  for (const [name, chat] of Object.entries(chats)) {
    // Every message, a turn merged from two neighbours, a message not in the chat and one alone.
    const merged = chat.length > 2 ? [{ ...chat[1], content: [...blocksOf(chat[1]), ...blocksOf(chat[2])] }] : [];
    const outsider = msg('new', 'assistant', searchCall('own'), searchResult('own', 'z'), call('t1'), text('[1]'));
    it(`${name}: each message sees what it found among all messages`, () => {
      const index = conversationIndex(chat);
      for (const m of [...chat, ...merged]) expect(seen(m, bubbleLookup(m, index))).toEqual(reference(m, chat));
      expect(seen(outsider, standaloneLookup(outsider, chat))).toEqual(reference(outsider, chat));
      expect(seen(outsider, standaloneLookup(outsider, []))).toEqual(reference(outsider, []));
      for (const m of chat) expect(seen(m, standaloneLookup(m, chat))).toEqual(reference(m, chat));
    });
  }

  it('a streamed chunk leaves the lookups of all other messages the same objects', () => {
    const chat = [...chats.searches, msg('11', 'user', text('Und?')), msg('streaming-1', 'assistant', text('Teil'))];
    const before = conversationIndex(chat);
    const lookups = chat.map((m) => bubbleLookup(m, before));
    const grown = [...chat.slice(0, -1), msg('streaming-1', 'assistant', text('Teil zwei [1]'))];
    const after = conversationIndex(grown, before);
    expect(after.searches).toBe(before.searches);
    grown.forEach((m, i) => expect(stableLookup(lookups[i], bubbleLookup(m, after))).toBe(lookups[i]));
    // A new search's result changes what every message finds by handle.
    const searched = [...grown, msg('12', 'assistant', searchCall('s5')), msg('13', 'user', searchResult('s5', 'e'))];
    const later = conversationIndex(searched, after);
    expect(later.searches).not.toBe(after.searches);
    expect(stableLookup(lookups[2], bubbleLookup(searched[2], later))).not.toBe(lookups[2]);
  });

  it.each([
    ['a chunk of text', [text('Teil zwei')], true],
    ['a tool call in the streaming message', [text('Teil'), call('t9')], false],
    ['a result in the streaming message', [result('s1')], false],
  ])('%s: the index says the same again: %s', (_, content, same) => {
    const chat = [...chats.searches, msg('streaming-1', 'assistant', text('Teil'))];
    const before = conversationIndex(chat);
    const after = conversationIndex([...chat.slice(0, -1), msg('streaming-1', 'assistant', ...content)], before);
    expect(sameIndexContent(before, after)).toBe(same);
    // Whatever it answers, it answers what an index computed afresh says.
    const fresh = conversationIndex(after.messages);
    for (const m of after.messages) expect(seen(m, bubbleLookup(m, after))).toEqual(seen(m, bubbleLookup(m, fresh)));
  });
});
