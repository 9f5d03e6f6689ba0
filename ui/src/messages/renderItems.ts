// The render items of one message, from its blocks in order. Tool results are looked up in the whole
// chat: the call and its result arrive in different messages.
import { importRecordOf, recordingsOf, stripSpecialFences, type Recording } from '../core';
import type { ToolLookup } from './conversationIndex';
import type { ContentBlock } from '../core';

export interface ToolEntry {
  id: string;
  name: string;
  block: ContentBlock;
  result: ContentBlock | undefined;
}

export type RenderItem =
  | { kind: 'toolRun'; tools: ToolEntry[] }
  | { kind: 'orphanResult'; block: ContentBlock }
  | { kind: 'importRecord'; record: unknown }
  | { kind: 'recording'; recording: Recording }
  | { kind: 'text'; block: ContentBlock; text: string }
  | { kind: 'other'; block: ContentBlock };

// Blocks that go to the attachment strip instead of the bubble.
export function isAttachmentBlock(block: ContentBlock): boolean {
  if (block.type === 'file_refs') return true;
  if (block.type === 'document') return !!block.source?.data;
  if (block.type === 'image') return !!(block.source?.data || block.image?.base64);
  return false;
}

export function toolUseIds(allBlocks: readonly ContentBlock[]): Set<string> {
  return new Set(allBlocks.filter((b) => b.type === 'tool_use' && typeof b.id === 'string').map((b) => b.id!));
}

export function resultFor(id: string, allBlocks: readonly ContentBlock[]): ContentBlock | undefined {
  return allBlocks.find((b) => b.type === 'tool_result' && b.tool_use_id === id);
}

// The chat's calls and results as a lookup, from all its blocks.
export function lookupOfBlocks(allBlocks: readonly ContentBlock[]): ToolLookup {
  const results = new Map<string, ContentBlock>();
  for (const b of allBlocks) if (b.type === 'tool_result' && typeof b.tool_use_id === 'string' && !results.has(b.tool_use_id)) results.set(b.tool_use_id, b);
  return { results, calls: toolUseIds(allBlocks) };
}

// `chat`: the lookup of the chat, or all its blocks.
export function renderItems(blocks: readonly ContentBlock[], chat: ToolLookup | readonly ContentBlock[]): RenderItem[] {
  const lookup = Array.isArray(chat) ? lookupOfBlocks(chat) : (chat as ToolLookup);
  const calls = lookup.calls;
  const items: RenderItem[] = [];
  let run: ToolEntry[] | null = null;
  for (const block of blocks) {
    if (block.type === 'tool_use') {
      const id = String(block.id ?? '');
      const entry = { id, name: String(block.name ?? ''), block, result: lookup.results.get(id) };
      if (run) run.push(entry);
      else items.push({ kind: 'toolRun', tools: (run = [entry]) });
      continue;
    }
    run = null;
    if (block.type === 'tool_result') {
      if (!calls.has(String(block.tool_use_id ?? ''))) items.push({ kind: 'orphanResult', block });
      continue;
    }
    if (block.type === 'text') {
      const text = typeof block.text === 'string' ? block.text : '';
      const record = importRecordOf(text);
      if (record !== undefined) {
        items.push({ kind: 'importRecord', record });
        continue;
      }
      for (const recording of recordingsOf(text)) items.push({ kind: 'recording', recording });
      const shown = stripSpecialFences(text);
      if (shown.trim() !== '') items.push({ kind: 'text', block, text: shown });
      continue;
    }
    if (isAttachmentBlock(block)) continue;
    items.push({ kind: 'other', block });
  }
  return items;
}
