// What a bubble needs to know about the rest of its chat, computed once per change of the chat instead
// of once per bubble: the tool calls there are, each call's result (by `tool_use_id`), and the
// knowledge searches in order with the last one before each message. A bubble gets only its own slice
// of it (`bubbleLookup`), kept the same object while nothing in that slice changed, so a streamed chunk
// leaves every other bubble alone.
import { resultText, searchSectionsOf, type SearchSection } from '../core';
import { blocksOf, type ChatMessage, type ContentBlock } from '../core';

// The tool calls and results a message's blocks are drawn with.
export interface ToolLookup {
  // Results of the message's calls, by call id (the first result of each).
  results: ReadonlyMap<string, ContentBlock>;
  // The ids among the message's results that have their call somewhere in the chat.
  calls: ReadonlySet<string>;
}

export interface CitationSources {
  // The sections of every knowledge search of the chat, for citations by handle.
  searches: SearchSection[][];
  // The answer's positional sources, for citations by number.
  positional: SearchSection[];
}

export interface BubbleLookup extends ToolLookup {
  sources: CitationSources;
}

export interface ConversationIndex {
  calls: ReadonlySet<string>;
  results: ReadonlyMap<string, ContentBlock>;
  searches: SearchSection[][];
  // Position of each message id (the first, when an id repeats).
  positions: ReadonlyMap<string, number>;
  // The last search's sections among the messages before position i (i up to the message count).
  lastSearchBefore: readonly SearchSection[][];
  empty: boolean;
  // The messages it was computed from.
  messages: readonly ChatMessage[];
}

const NO_SECTIONS: SearchSection[] = [];
const NO_RESULTS: ReadonlyMap<string, ContentBlock> = new Map();
const NO_CALLS: ReadonlySet<string> = new Set();

// One parse per result block: the same block always answers the same sections (the same array).
const parsedSections = new WeakMap<ContentBlock, SearchSection[] | null>();

function sectionsOfResult(result: ContentBlock | undefined): SearchSection[] | null {
  if (!result) return searchSectionsOf(resultText(undefined));
  let sections = parsedSections.get(result);
  if (sections === undefined) {
    sections = searchSectionsOf(resultText(result));
    parsedSections.set(result, sections);
  }
  return sections;
}

const isSearchCall = (b: ContentBlock) => b.type === 'tool_use' && b.name === 'knowledge_search';

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

const isToolBlock = (b: ContentBlock) => b.type === 'tool_use' || b.type === 'tool_result';

// Whether the index of `previous` holds for `messages` too: the same messages in the same places, but
// for some whose text changed (a streamed chunk) while they and their earlier version hold no tool
// block, the only blocks the index reads.
function sameIndexFor(previous: ConversationIndex, messages: readonly ChatMessage[]): boolean {
  if (previous.messages.length !== messages.length) return false;
  return messages.every((m, i) => {
    const before = previous.messages[i];
    return m === before || (m.id === before.id && !blocksOf(m).some(isToolBlock) && !blocksOf(before).some(isToolBlock));
  });
}

// The index of a chat. `previous` (the index of the chat before this change) is answered as it is
// when it still holds, and else lends its list of searches when it holds the same ones, so bubbles see
// an unchanged index or list as the same object.
export function conversationIndex(messages: readonly ChatMessage[], previous?: ConversationIndex | null): ConversationIndex {
  if (previous && sameIndexFor(previous, messages)) return previous.messages === messages ? previous : { ...previous, messages };
  const calls = new Set<string>();
  const results = new Map<string, ContentBlock>();
  const positions = new Map<string, number>();
  const perMessage = messages.map(blocksOf);
  perMessage.forEach((blocks, i) => {
    if (!positions.has(messages[i].id)) positions.set(messages[i].id, i);
    for (const b of blocks) {
      if (b.type === 'tool_use' && typeof b.id === 'string') calls.add(b.id);
      else if (b.type === 'tool_result' && typeof b.tool_use_id === 'string' && !results.has(b.tool_use_id)) results.set(b.tool_use_id, b);
    }
  });
  let searches: SearchSection[][] = [];
  const lastSearchBefore: SearchSection[][] = [NO_SECTIONS];
  let last = NO_SECTIONS;
  for (const blocks of perMessage) {
    for (const b of blocks) {
      if (!isSearchCall(b)) continue;
      const sections = sectionsOfResult(results.get(String(b.id ?? '')));
      if (sections) {
        searches.push(sections);
        last = sections;
      }
    }
    lastSearchBefore.push(last);
  }
  if (previous && sameItems(previous.searches, searches)) searches = previous.searches;
  return { calls, results, searches, positions, lastSearchBefore, empty: messages.length === 0, messages };
}

// Whether two indexes say the same (the later one answered for a change the index does not read):
// every bubble's lookup then stays as it was.
export function sameIndexContent(a: ConversationIndex | null | undefined, b: ConversationIndex): boolean {
  return (
    !!a &&
    a.calls === b.calls &&
    a.results === b.results &&
    a.searches === b.searches &&
    a.lastSearchBefore === b.lastSearchBefore &&
    a.positions === b.positions
  );
}

// A message's slice of the index. A message that is not in the chat finds the last search of the
// whole chat; in an empty chat it finds only its own.
export function bubbleLookup(message: ChatMessage, index: ConversationIndex): BubbleLookup {
  const blocks = blocksOf(message);
  let results: Map<string, ContentBlock> | null = null;
  let calls: Set<string> | null = null;
  let ownLast: SearchSection[] | null = null;
  for (const b of blocks) {
    if (b.type === 'tool_use') {
      const id = String(b.id ?? '');
      const result = index.results.get(id);
      if (result) (results ??= new Map()).set(id, result);
      if (isSearchCall(b)) ownLast = sectionsOfResult(result) ?? ownLast;
    } else if (b.type === 'tool_result') {
      const id = String(b.tool_use_id ?? '');
      if (index.calls.has(id)) (calls ??= new Set()).add(id);
    }
  }
  const at = index.positions.get(message.id);
  let positional: SearchSection[];
  if (index.empty) positional = ownLast ?? NO_SECTIONS;
  else if (at === undefined) positional = index.lastSearchBefore[index.lastSearchBefore.length - 1];
  else positional = ownLast ?? index.lastSearchBefore[at];
  return { results: results ?? NO_RESULTS, calls: calls ?? NO_CALLS, sources: { searches: index.searches, positional } };
}

// The index a bubble drawn on its own builds: a message not (yet) in the list still finds the results
// it carries itself.
export function standaloneLookup(message: ChatMessage, allMessages: readonly ChatMessage[]): BubbleLookup {
  const listed = allMessages.some((m) => m.id === message.id);
  const index = conversationIndex(listed || allMessages.length === 0 ? allMessages : [...allMessages, { ...message, id: '' }]);
  if (listed || allMessages.length === 0) return bubbleLookup(message, index.empty ? conversationIndex([message]) : index);
  // Not in the list: its own blocks count for the tool lookup, not for the positional sources.
  const own = bubbleLookup(message, index);
  const outer = conversationIndex(allMessages);
  return { ...own, sources: { searches: index.searches, positional: outer.lastSearchBefore[outer.lastSearchBefore.length - 1] } };
}

function sameMap<K, V>(a: ReadonlyMap<K, V>, b: ReadonlyMap<K, V>): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) if (b.get(k) !== v) return false;
  return true;
}

function sameSet<T>(a: ReadonlySet<T>, b: ReadonlySet<T>): boolean {
  if (a.size !== b.size) return false;
  for (const v of a) if (!b.has(v)) return false;
  return true;
}

// `next`, or `previous` when it says the same: a memoised bubble then sees no change.
export function stableLookup(previous: BubbleLookup | undefined, next: BubbleLookup): BubbleLookup {
  if (!previous) return next;
  const same =
    sameMap(previous.results, next.results) &&
    sameSet(previous.calls, next.calls) &&
    previous.sources.searches === next.sources.searches &&
    previous.sources.positional === next.sources.positional;
  return same ? previous : next;
}
