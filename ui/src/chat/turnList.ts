// The message list's turns, kept from one change of the chat to the next. The turns before the first
// message that changed stay as they were (the same objects, their grouping not done again), so a
// streamed chunk groups, merges and looks up only the turn it belongs to, however long the chat is.
import { bubbleLookup, stableLookup, type BubbleLookup, type ConversationIndex } from '../messages';
import { rendersSomething } from './MessageBody';
import type { ShownMessage } from './messages';
import { groupTurns, mergeTurn, type Turn } from './turns';

// A turn as the list draws it. Kept while its messages are the same objects, so its merged message and
// lookup stay the same and its article is not drawn again.
export interface ShownTurn {
  turn: Turn;
  merged: ShownMessage;
  lookup: BubbleLookup;
  renders: boolean;
  streaming: boolean;
}

export interface TurnList {
  messages: readonly ShownMessage[];
  index: ConversationIndex | null;
  // Every turn in order, and the place of its first message in `messages`.
  all: readonly ShownTurn[];
  starts: readonly number[];
  // The turns that draw something, in order, and for each turn of `all` how many of them come before it.
  drawn: readonly ShownTurn[];
  drawnBefore: readonly number[];
}

export const NO_TURNS: TurnList = { messages: [], index: null, all: [], starts: [], drawn: [], drawnBefore: [] };

function sameMessages(a: readonly ShownMessage[], b: readonly ShownMessage[]): boolean {
  return a.length === b.length && a.every((m, i) => m === b[i]);
}

// The first place where the two lists hold different objects (a comparison of references only).
function firstChange(a: readonly ShownMessage[], b: readonly ShownMessage[]): number {
  const length = Math.min(a.length, b.length);
  let i = 0;
  while (i < length && a[i] === b[i]) i++;
  return i;
}

function shownTurn(turn: Turn, old: ShownTurn | undefined, index: ConversationIndex, sameIndex: boolean): ShownTurn {
  const kept = old !== undefined && sameMessages(old.turn.messages, turn.messages);
  if (kept && sameIndex) return old;
  const merged = kept ? old.merged : mergeTurn(turn);
  const lookup = stableLookup(kept ? old.lookup : undefined, bubbleLookup(merged, index));
  if (kept && old.lookup === lookup) return old;
  const streaming = turn.messages.some((m) => m.isStreaming === true);
  return { turn, merged, lookup, renders: rendersSomething(merged, lookup), streaming };
}

// The turns of `messages` (the listed messages of the chat whose index is `index`). `sameIndex`: the
// index says what `previous.index` said, so the turns before the first changed message are kept as they
// are; otherwise every turn's lookup is asked again (a kept turn whose lookup holds stays the same object).
export function nextTurns(previous: TurnList, messages: readonly ShownMessage[], index: ConversationIndex, sameIndex: boolean): TurnList {
  if (previous.messages === messages && previous.index === index) return previous;
  // A turn starts at a message that is a person's or follows one, so the grouping from a turn's first
  // message on does not depend on what came before it: the turns are grouped again from the last turn
  // that starts before the first changed message.
  let from = 0;
  if (sameIndex) {
    const change = firstChange(previous.messages, messages);
    from = previous.starts.length;
    while (from > 0 && previous.starts[from - 1] >= change) from--;
    if (from > 0) from--;
  }
  // `from` is a kept list's last turn or, with no turn before the change, the first.
  const start = previous.starts[from] ?? 0;
  const old = new Map<string, ShownTurn>();
  for (let i = from; i < previous.all.length; i++) old.set(previous.all[i].turn.turnKey, previous.all[i]);

  const all = previous.all.slice(0, from);
  const starts = previous.starts.slice(0, from);
  const drawnBefore = previous.drawnBefore.slice(0, from);
  const drawn = from > 0 ? previous.drawn.slice(0, previous.drawnBefore[from - 1] + (previous.all[from - 1].renders ? 1 : 0)) : [];
  let at = start;
  for (const turn of groupTurns(messages.slice(at))) {
    const shown = shownTurn(turn, old.get(turn.turnKey), index, sameIndex);
    all.push(shown);
    starts.push(at);
    drawnBefore.push(drawn.length);
    if (shown.renders) drawn.push(shown);
    at += turn.messages.length;
  }
  return { messages, index, all, starts, drawn, drawnBefore };
}
