import { describe, expect, it } from 'vitest';
import { conversationIndex, sameIndexContent } from '../messages';
import { applyChunk, listedMessages, NOTHING_LISTED, relisted, type ShownMessage } from './messages';
import { NO_TURNS, nextTurns, type TurnList } from './turnList';

const S = 's1';
const row = (id: string, role: string, content: ShownMessage['content'], extra: Partial<ShownMessage> = {}): ShownMessage => ({
  id,
  session_id: S,
  role,
  content,
  metadata: {},
  created_at: '2026-12-18T09:00:00Z',
  ...extra,
});
const text = (t: string) => ({ type: 'text', text: t });
const question = (id: string) => row(id, 'user', [text(`Frage ${id}`)]);
const answer = (id: string) => row(id, 'assistant', [text(`Antwort ${id}`)]);
const call = (id: string) => row(id, 'assistant', [text('Ich sehe nach.'), { type: 'tool_use', id: `t${id}`, name: 'vireon_query', input: {} }]);
const result = (id: string, of: string) => row(id, 'user', [{ type: 'tool_result', tool_use_id: `t${of}`, content: 'ok' }]);

const chat: ShownMessage[] = [question('u1'), call('a1'), result('r1', 'a1'), answer('b1'), question('u2'), answer('b2'), question('u3')];
const streaming = row('s', 'assistant', [text('')], { isStreaming: true });

function turnsOf(previous: TurnList, messages: readonly ShownMessage[]): TurnList {
  const index = conversationIndex(messages, previous.index);
  return nextTurns(previous, messages, index, sameIndexContent(previous.index, index));
}

const shape = (list: TurnList) => list.all.map((shown) => [shown.turn.kind, shown.turn.messages.map((m) => m.id).join(' '), shown.merged.content.length]);

// Each change of `chat` with its answer streaming: the list it gives, and how many of its turns are
// still the objects they were.
const changes: [string, (list: ShownMessage[]) => ShownMessage[], number][] = [
  ['a chunk of the streaming answer', (list) => applyChunk(list, 's', 'Es sind'), 5],
  ['a tool row above the streaming text', (list) => [...list.slice(0, -1), call('a3'), result('r3', 'a3'), list[list.length - 1]], 5],
  ['the answer finished and a new question', (list) => [...list.slice(0, -1), answer('s'), question('u4')], 5],
  ['the last question taken back', (list) => list.slice(0, -2), 4],
  ['an earlier answer replaced by its stored row', (list) => list.map((m) => (m.id === 'b2' ? answer('b2') : m)), 5],
  ['a person\u2019s message becoming part of the answer before it', (list) => list.map((m) => (m.id === 'u2' ? answer('u2') : m)), 2],
  ['a person\u2019s message becoming a tool result', (list) => list.map((m) => (m.id === 'u2' ? result('u2', 'a1') : m)), 1],
  ['the first message replaced', (list) => [question('u1'), ...list.slice(1)], 5],
];

describe('the message list\u2019s turns kept from one change to the next', () => {
  it.each(changes)('after %s are those of the changed list, those before the change kept as they were', (_, change, kept) => {
    const before = [...chat, streaming];
    const first = turnsOf(NO_TURNS, before);
    const next = turnsOf(first, change(before));
    const fresh = turnsOf(NO_TURNS, change(before));
    expect(shape(next)).toEqual(shape(fresh));
    expect(next.starts).toEqual(fresh.starts);
    expect(next.drawn.map((shown) => shown.turn.turnKey)).toEqual(fresh.drawn.map((shown) => shown.turn.turnKey));
    expect(next.drawnBefore).toEqual(fresh.drawnBefore);
    const same = next.all.filter((shown) => first.all.includes(shown)).length;
    expect(same).toBeGreaterThanOrEqual(kept);
  });

  it('a chunk gives a new object only for the streaming turn', () => {
    const before = [...chat, streaming];
    const first = turnsOf(NO_TURNS, before);
    const next = turnsOf(first, applyChunk(before, 's', 'Es'));
    expect(next.all.map((shown, i) => shown === first.all[i])).toEqual([true, true, true, true, true, false]);
  });

  it.each(changes)('after %s the listed messages are those of the changed list', (_, change) => {
    const before = [...chat, streaming];
    const first = relisted(NOTHING_LISTED, before);
    expect(first.listed).toEqual(listedMessages(before));
    const after = change(before);
    expect(relisted(first, after).listed).toEqual(listedMessages(after));
  });
});
