// Knowledge citations in an answer: by handle ([[kb:1a2b3c4d]], the first eight hex digits of a
// document id) and by number ([2], the n-th section of the answer's positional sources).
import { resultFor } from './renderItems';
import { searchSectionsOf, resultText, type SearchSection } from '../core';
import { blocksOf, type ChatMessage, type ContentBlock } from '../core';

export type TextSegment = { kind: 'text'; text: string } | { kind: 'handle'; handle: string } | { kind: 'number'; n: number; raw: string };

const MARKER = /\[\[kb:([0-9a-f]{8})\]\]|\[(\d+)\]/gi;

export function splitCitations(text: string, withNumbers: boolean): TextSegment[] {
  const out: TextSegment[] = [];
  let at = 0;
  for (const m of text.matchAll(MARKER)) {
    if (m[1] === undefined && !withNumbers) continue;
    if (m.index! > at) out.push({ kind: 'text', text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ kind: 'handle', handle: m[1].toLowerCase() });
    else out.push({ kind: 'number', n: Number(m[2]), raw: m[0] });
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out;
}

export function hasCitations(segments: readonly TextSegment[]): boolean {
  return segments.some((s) => s.kind !== 'text');
}

// The sections of every knowledge search among the blocks, in order.
export function searchSectionsIn(blocks: readonly ContentBlock[], allBlocks: readonly ContentBlock[]): SearchSection[][] {
  const found: SearchSection[][] = [];
  for (const b of blocks) {
    if (b.type !== 'tool_use' || b.name !== 'knowledge_search') continue;
    const sections = searchSectionsOf(resultText(resultFor(String(b.id ?? ''), allBlocks)));
    if (sections) found.push(sections);
  }
  return found;
}

// The section a handle names: all sections whose document id begins with it must belong to one
// document (else the handle is ambiguous); the last one wins.
export function resolveHandle(handle: string, searches: readonly SearchSection[][]): SearchSection | null {
  const matches = searches.flat().filter((s) => s.documentId.toLowerCase().startsWith(handle.toLowerCase()));
  if (matches.length === 0) return null;
  if (new Set(matches.map((s) => s.documentId)).size > 1) return null;
  return matches[matches.length - 1];
}

// The sections of the last knowledge search within the message's reach: the blocks of all messages
// up to and including this one, then later blocks up to (not including) the next knowledge search.
export function positionalSources(message: ChatMessage, messages: readonly ChatMessage[]): SearchSection[] {
  const all = messages.flatMap(blocksOf);
  let reach: ContentBlock[];
  if (messages.length === 0) reach = blocksOf(message);
  else {
    const index = messages.findIndex((m) => m.id === message.id);
    if (index < 0) reach = all;
    else {
      // A turn merged from several messages carries the id of its first one and all their blocks.
      const own = new Set(blocksOf(message));
      reach = [...messages.slice(0, index).flatMap(blocksOf), ...own];
      for (const b of messages.slice(index + 1).flatMap(blocksOf)) {
        if (own.has(b)) continue;
        if (b.type === 'tool_use' && b.name === 'knowledge_search') break;
        reach.push(b);
      }
    }
  }
  const lookup = messages.length === 0 ? reach : all;
  const searches = searchSectionsIn(reach, lookup);
  return searches.length ? searches[searches.length - 1] : [];
}
